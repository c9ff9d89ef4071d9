#!/bin/bash
# Times whole traces of halvoro-trace in a lab of its own, as root (raw
# sockets) and as a user admitted to ICMP datagram sockets, IPv4 and IPv6, and
# prints the median, smallest and largest wall time of each; the lab is torn
# down afterwards, whatever happens. Not a test.
#
#   bench/trace/run.sh [--build DIR] [--routers N] [--runs N] [-- TRACE-OPTIONS...]
#
# DIR is a build tree with bin/halvoro-trace (default build/default); N the
# lab's router count (default 10); --runs the traces of each kind (default
# 15). TRACE-OPTIONS replace the default "-q 10 -z 0 -w 1000". Needs root;
# exits 77 with the reason when no lab can be built here.
set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
lab=$root/tests/lab/lab.sh
build=$root/build/default
routers=10
runs=15
options=(-q 10 -z 0 -w 1000)

while (($#)); do
  case $1 in
    --build) build=${2:?}; shift 2 ;;
    --routers) routers=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --) shift; options=("$@"); break ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

program=$build/bin/halvoro-trace
[[ -x $program ]] || { echo "run.sh: $program is not built" >&2; exit 2; }
bash "$lab" check || exit $?

name="bt$$"
name=${name:0:12}
trap 'bash "$lab" down "$name" || true' EXIT
bash "$lab" up "$name" --routers "$routers" >/dev/null
# shellcheck disable=SC1090
. <(bash "$lab" env "$name")

# Wall milliseconds of one trace.
one() {
  local how=$1 target=$2 start end
  start=$(date +%s%N)
  if [[ $how == root ]]; then
    bash "$lab" exec "$name" "$program" -m $((routers + 1)) "${options[@]}" "$target" >/dev/null
  else
    bash "$lab" unprivileged "$name" admitted "$program" -m $((routers + 1)) "${options[@]}" "$target" >/dev/null
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

echo "halvoro-trace ${options[*]} through $routers routers ($program), $runs runs each"
for how in root user; do
  for target in "$LAB_DEST" "$LAB_DEST6"; do
    times=()
    for ((i = 0; i < runs; i++)); do times+=("$(one "$how" "$target")"); done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
    printf '%-4s %-20s median %5d ms   min %5d ms   max %5d ms\n' "$how" "$target" "$median" \
      "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")"
  done
done
