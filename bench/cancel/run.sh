#!/bin/bash
# How long halvoro-trace takes to end after Ctrl+C, in the lab. Two cases by
# default, each run --runs times:
#   pausing   -m 8 -q 3 -z 10000: every hop pauses 10 s after each request; one
#             SIGINT a second after the header lines, while hop 1 is awaited.
#   silent    -m 8 -q 10 -w 3000 -z 250 (the window's defaults): one SIGINT a
#             second after hop 3's line, while hop 4, which never answers, is
#             awaited (its queries would take 32.5 s).
# Prints the time from the signal to the last hop line (the hop being waited
# for is still reported), from that line to the program's exit (the end of
# every other worker), and from the signal to the exit. Run as root; not a test.
#
#   bench/cancel/run.sh [--build DIR] [--runs N] [--after-hop K] [-- OPTIONS...]
#
#   --build DIR    build tree with bin/halvoro-trace (default build/default)
#   --runs N       runs of each case (default 3)
#   --after-hop K  with OPTIONS: the signal comes a second after hop K's line
#                  (default 0: after the header lines)
#   OPTIONS        one case of these trace options instead of the two above
#
# The lab has six routers, the fourth silent (its hop times out on every
# request), and is torn down at the end, also after a failure or Ctrl+C.

set -Eeuo pipefail
# The lines are read in the program's own wording, whatever the caller's locale.
export LANGUAGE=zh_CN

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
lab=$root/tests/lab/lab.sh
build=$root/build/default runs=3 after=0 custom=()
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --after-hop) after=$2; shift 2 ;;
    --) shift; custom=("$@"); break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
program=$build/bin/halvoro-trace
[[ -x $program ]] || { echo "no $program" >&2; exit 1; }

name=cb$$
work=$(mktemp -d)
cleanup() { "$lab" down "$name" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
"$lab" up "$name" --routers 6 --silent 4 >/dev/null
dest=$(. "${HALVORO_LAB_DIR:-/run/halvoro-lab}/$name.env" && echo "$LAB_DEST")

ms() { echo $(( ($2 - $1) / 1000000 )); }

# bench CASE AFTER_HOP OPTIONS...: the runs of one case.
bench() {
  local label=$1 after_hop=$2
  shift 2
  local options=("$@") mark
  # The line after which the signal comes: the second header line, or hop K's.
  if ((after_hop == 0)); then mark='*次转发'; else mark=$(printf '%3d 最小=*' "$after_hop"); fi
  echo "$label: halvoro-trace ${options[*]}, SIGINT 1 s after $( ((after_hop == 0)) && echo "the header lines" || echo "hop $after_hop's line")"
  printf '%-4s %-22s %-22s %-22s %s\n' run "Ctrl+C to last line" "last line to exit" "Ctrl+C to exit" status
  local run line signalled last ended status lastline
  for ((run = 1; run <= runs; run++)); do
    rm -f "$work/pid"
    exec 3< <("$lab" exec "$name" sh -c 'echo $$ >"$0"; exec "$@"' "$work/pid" \
              "$program" "${options[@]}" "$dest" 2>&1 && code=0 || code=$?; echo "status $code")
    while IFS= read -r line <&3; do [[ $line == $mark ]] && break; done
    sleep 1  # every worker has started and sent its first request
    signalled=$(date +%s%N)
    kill -INT "$(cat "$work/pid")"
    last=$signalled ended=$signalled status=? lastline=
    while IFS= read -r line <&3; do
      case $line in
        "status "*) ended=$(date +%s%N); status=${line#status } ;;
        *) last=$(date +%s%N) lastline=$line ;;
      esac
    done
    exec 3<&-
    printf '%-4s %-22s %-22s %-22s %s\n' "$run" "$(ms "$signalled" "$last") ms" "$(ms "$last" "$ended") ms" \
      "$(ms "$signalled" "$ended") ms" "$status"
    [[ -z $lastline ]] || echo "     last line: $lastline"
  done
}

if ((${#custom[@]})); then
  bench custom "$after" "${custom[@]}"
else
  bench pausing 0 -m 8 -q 3 -z 10000
  bench silent 3 -m 8 -q 10 -w 3000 -z 250
fi
