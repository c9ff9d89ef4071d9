#!/bin/bash
# Loss of answers under a flood: halvoro-trace traces this namespace's
# loopback through ICMP datagram sockets (-m 20 -q 100 -w 1000 -z 0: twenty
# workers of 100 requests each, hop 1 reported) while a flooder answers each
# echo request with BURST echo replies that carry its identifier but no
# request's sequence, 100,000 in all, SIZE bytes each. Prints hop 1's sent,
# received and lost per run and the loss over all runs. Run as root; not a test.
#
#   bench/flood/run.sh [--build DIR] [--runs N] [--burst B] [--size BYTES]
#
# Everything happens in a network namespace of its own (unshare -n), which
# admits root to datagram ICMP sockets; nothing leaves it.

set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/default runs=5 burst=1 size=1000 hops=1 flooder=
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --flooder) flooder=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --burst) burst=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --hops) hops=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
flooder=${flooder:-$build/bin/halvoro_bench_echo_flood}
[[ -x $build/bin/halvoro-trace && -x $flooder ]] || { echo "build $build first" >&2; exit 1; }

sent_all=0 lost_all=0
printf '%-4s %-6s %-9s %s\n' run sent received lost
for ((run = 1; run <= runs; run++)); do
  line=$(unshare -n /bin/bash -c '
    set -e
    ip link set lo up
    sysctl -qw net.ipv4.ping_group_range="0 0"
    coproc flood { exec "$1" 100000 "$2" "$3"; }
    read -r ready <&"${flood[0]}"
    "$4" --json -m "$6" -q 100 -w 1000 -z 2 127.0.0.1 > "$5" || true
    kill "$flood_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    sed -n "s/^ *\"\(sent\|received\|lost\)\": \([0-9]*\),*$/\2/p" "$5" | head -3 | tr "\n" " "
  ' flood "$flooder" "$burst" "$size" "$build/bin/halvoro-trace" "$(mktemp)" "$hops")
  read -r sent received lost <<<"$line"
  printf '%-4s %-6s %-9s %s\n' "$run" "$sent" "$received" "$lost"
  sent_all=$((sent_all + sent)) lost_all=$((lost_all + lost))
done
echo "lost $lost_all of $sent_all answers ($(awk "BEGIN { printf \"%.1f\", 100 * $lost_all / $sent_all }") %)"
