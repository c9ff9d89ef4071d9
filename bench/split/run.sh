#!/bin/bash
# The CPU share of HOPS hops probed every PERIOD ms (a run in rounds), a
# thread per hop against one thread serving split pings, through raw sockets
# (root) and datagram sockets (ping_group_range admitting root), RUNS runs
# of each. Everything happens on the loopback of a network namespace of its
# own (unshare -n); nothing leaves it. Run as root; not a test.
#
#   bench/split/run.sh [--build DIR] [--hops N] [--rounds N] [--period MS] [--runs N]

set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/default hops=255 rounds=100 period=100 runs=3
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --hops) hops=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --period) period=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bench=$build/bin/halvoro_bench_split
[[ -x $bench ]] || { echo "build $build first" >&2; exit 1; }

for sockets in raw datagram; do
  range="1 0"
  [[ $sockets == datagram ]] && range="0 0"
  for mode in threads split; do
    for ((run = 1; run <= runs; run++)); do
      printf '%-8s ' "$sockets"
      unshare -n /bin/bash -c 'ip link set lo up && sysctl -qw net.ipv4.ping_group_range="$1" && exec "${@:2}"' \
        bench "$range" "$bench" "$mode" "$hops" "$rounds" "$period"
    done
  done
done
