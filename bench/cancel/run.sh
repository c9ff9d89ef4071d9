#!/bin/bash
# How long halvoro-trace takes to end after Ctrl+C, in the lab: a trace whose
# every hop pauses long after each request (-q 3 -z 10000 by default) gets one
# SIGINT a second after its header lines. Prints the time from the signal to
# the last hop line (the hop being waited for is still reported, so this is
# the rest of that hop's probing) and from that line to the program's exit
# (the end of every other worker). Run as root; not a test.
#
#   bench/cancel/run.sh [--build DIR] [--runs N] [-- OPTIONS...]
#
#   --build DIR   build tree with bin/halvoro-trace (default build/default)
#   --runs N      runs (default 3)
#   OPTIONS       the trace's options instead of "-m 8 -q 3 -z 10000"
#
# The lab has six routers, the fourth silent (its hop times out on every
# request), and is torn down at the end, also after a failure or Ctrl+C.

set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
lab=$root/tests/lab/lab.sh
build=$root/build/default runs=3 options=(-m 8 -q 3 -z 10000)
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --) shift; options=("$@"); break ;;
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

printf '%-4s %-22s %-22s %s\n' run "Ctrl+C to last line" "last line to exit" status
for ((run = 1; run <= runs; run++)); do
  rm -f "$work/pid"
  exec 3< <("$lab" exec "$name" sh -c 'echo $$ >"$0"; exec "$@"' "$work/pid" \
            "$program" "${options[@]}" "$dest" 2>&1 && code=0 || code=$?; echo "status $code")
  while IFS= read -r line <&3; do [[ $line == *次转发 ]] && break; done
  sleep 1  # every worker has started and sent its first request
  signalled=$(date +%s%N)
  kill -INT "$(cat "$work/pid")"
  last=$signalled ended=$signalled status=?
  while IFS= read -r line <&3; do
    case $line in
      "status "*) ended=$(date +%s%N); status=${line#status } ;;
      *) last=$(date +%s%N) ;;
    esac
  done
  exec 3<&-
  printf '%-4s %-22s %-22s %s\n' "$run" "$(ms "$signalled" "$last") ms" "$(ms "$last" "$ended") ms" "$status"
done
