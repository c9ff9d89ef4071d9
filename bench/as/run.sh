#!/bin/bash
# What -A costs a trace: halvoro-trace through the lab (tests/lab/lab.sh) with
# and without -A against the lab's own IP-to-AS zone, runs alternating, and a
# table of wall times. Run as root; not a test.
#
#   bench/as/run.sh [--queries Q] [--wait MS] [--runs N] [--build DIR]
#
#   --queries Q  echo requests per hop (default 3)
#   --wait MS    pause after each request (default 0)
#   --runs N     runs of each kind in each lab (default 5)
#   --build DIR  build tree with bin/halvoro-trace (default build/default)
#
# Two labs of six routers, the fourth silent: in the first every look-up is
# answered; in the second the third router's look-ups get no answer, so its
# line waits for the look-up's timeout (2 s) from the moment the router first
# answered. A trace with -A should take at most one look-up timeout longer
# than one without.
#
# The labs are torn down at the end, also after a failure or Ctrl+C.

set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
lab=$root/tests/lab/lab.sh
name=hlbenchas

queries=3 wait=0 runs=5 build="$root/build/default"
while (($#)); do
  case $1 in
    --queries) queries=${2:?}; shift 2 ;;
    --wait) wait=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,/^$/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
[[ $queries =~ ^[0-9]+$ ]] && ((queries >= 1 && queries <= 100)) || { echo "run.sh: --queries 1-100" >&2; exit 2; }
[[ $wait =~ ^[0-9]+$ ]] && ((wait <= 10000)) || { echo "run.sh: --wait 0-10000" >&2; exit 2; }
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 1)) || { echo "run.sh: --runs 1 or more" >&2; exit 2; }
trace_bin="$build/bin/halvoro-trace"
[[ -x $trace_bin ]] || { echo "run.sh: no $trace_bin; build first (cmake --build --preset default)" >&2; exit 77; }
"$lab" check

trap '"$lab" down "$name" >/dev/null 2>&1 || true' EXIT

# Milliseconds of one trace.
wall_ms() {
  local start end
  start=$(date +%s%N)
  "$lab" exec "$name" "$trace_bin" -q "$queries" -z "$wait" -w 1000 "$@" dest.lab.halvoro.test >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
largest() { sort -n | tail -1; }

printf '%-28s %10s %10s %10s %10s\n' "lab" "without ms" "with -A ms" "median +ms" "worst +ms"
for variant in "all answered" "one look-up unanswered"; do
  options=(--routers 6 --silent 4)
  [[ $variant == "all answered" ]] || options+=(--as-timeout 3)
  "$lab" up "$name" "${options[@]}" >/dev/null
  zone=$("$lab" env "$name" | sed -n 's/^LAB_AS_ZONE=//p')
  without=() with=()
  for ((i = 0; i < runs; i++)); do
    without+=("$(wall_ms)")
    with+=("$(wall_ms -A --as-zone "$zone")")
  done
  m0=$(printf '%s\n' "${without[@]}" | median)
  m1=$(printf '%s\n' "${with[@]}" | median)
  w0=$(printf '%s\n' "${without[@]}" | largest)
  w1=$(printf '%s\n' "${with[@]}" | largest)
  printf '%-28s %10s %10s %10s %10s\n' "$variant" "$m0" "$m1" "$((m1 - m0))" "$((w1 - m0))"
  "$lab" down "$name"
done
echo "(-q $queries -z $wait -w 1000, $runs runs each; look-up timeout 2000 ms; the lab's links have no delay)"
