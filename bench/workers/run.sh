#!/bin/bash
# Runs the hop-worker benchmark inside a lab of its own and tears the lab down
# afterwards, whatever happens.
#
#   bench/workers/run.sh [--build DIR] [--routers N] [--unprivileged] [-- BENCH-OPTIONS...]
#
# DIR is a build tree with the benchmark (default build/default); N the lab's
# router count (default 10). --unprivileged runs the benchmark as a user without
# capabilities whom the lab admits to ICMP datagram sockets (root gets raw
# sockets, which every answer of every worker reaches). BENCH-OPTIONS go to halvoro_bench_workers (default
# 255 workers x 100 queries, pause 0). Needs root; exits 77 with the reason
# when no lab can be built here.
set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
lab=$root/tests/lab/lab.sh
build=$root/build/default
routers=10
how=exec

while (($#)); do
  case $1 in
    --build) build=${2:?}; shift 2 ;;
    --routers) routers=${2:?}; shift 2 ;;
    --unprivileged) how=unprivileged; shift ;;
    --) shift; break ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bench=$build/bin/halvoro_bench_workers
[[ -x $bench ]] || { echo "run.sh: $bench is not built (ninja -C $build halvoro_bench_workers)" >&2; exit 2; }
[[ -x $lab ]] || [[ -f $lab ]] || { echo "run.sh: the lab script $lab is missing" >&2; exit 2; }

status=0
bash "$lab" check || exit $?

name="bw$$"
name=${name:0:12}
trap 'bash "$lab" down "$name" || true' EXIT
bash "$lab" up "$name" --routers "$routers" >/dev/null
if [[ $how == exec ]]; then
  bash "$lab" exec "$name" "$bench" "$@" || status=$?
else
  bash "$lab" unprivileged "$name" admitted "$bench" "$@" || status=$?
fi
exit "$status"
