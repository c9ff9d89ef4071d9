#!/bin/bash
# Traces one lab with halvoro-trace, `traceroute -I` and `mtr --report`, side
# by side, over IPv4 and over IPv6 (halvoro-trace -6, traceroute -6 -I,
# mtr -6 --report), and prints a table of what each costs per family. Run as
# root; not a test.
#
#   bench/compare/run.sh [--routers R] [--delay MS] [--queries Q] [--runs N]
#                        [--build DIR]
#
#   --routers R   routers between client and destination (default 5)
#   --delay MS    one-way delay of every link in ms (default 10), in both
#                 directions, so the round trip to the destination is
#                 2 x (R + 1) x MS
#   --queries Q   echo requests per hop for every tracer, 1-10 (default 10;
#                 traceroute takes at most 10)
#   --runs N      runs of each tracer, alternating (default 5)
#   --build DIR   build tree with bin/halvoro-trace (default build/default)
#   --then CMD... instead of the comparison, run CMD in the client's
#                 namespace once the lab is up (it ends the options), with
#                 LAB_DEST, LAB_DEST6 and LAB_ROUTERS in its environment
#
# The lab: a chain of network namespaces, client -- r1 -- ... -- rR -- dest.
# Every link is a vde_switch hub (tap "east" in the node on the client's side)
# plugged through wirefilter (tap "west" in the node on the destination's side),
# which delays every frame by MS in each direction; the kernel has no netem.
# Link i is 10.78.i.0/24, east .1 and west .2; router k answers from 10.78.k.2.
# The same link is 2001:db8:78:i::/64, east ::1 and west ::2, without duplicate
# address detection and with the ICMPv6 rate limit off. ARP and neighbour
# entries are static. The client's /etc (through `ip netns exec`) has a
# hosts file with every lab address and a resolver on 127.0.0.1 of the
# client's own namespace, so no name query leaves the lab; the tracers run
# without name look-ups (halvoro-trace without -r, traceroute -n, mtr -n).
#
# The window: bench/gui/run.sh when there is one, else the built
# halvoro_gui_bench, reports the GUI thread's CPU seconds against the wall
# seconds of a 30-hop trace on the offscreen platform.
#
# Everything is torn down at the end, also after a failure or Ctrl+C.

set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

routers=5 delay=10 queries=10 runs=5 build="$root/build/default" then_cmd=()
while (($#)); do
  case $1 in
    --routers) routers=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --queries) queries=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --then) shift; then_cmd=("$@"); break ;;
    -h | --help) sed -n '2,/^$/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
[[ $routers =~ ^[0-9]+$ ]] && ((routers >= 1 && routers <= 60)) || { echo "run.sh: --routers 1-60" >&2; exit 2; }
[[ $delay =~ ^[0-9]+$ ]] && ((delay <= 1000)) || { echo "run.sh: --delay 0-1000" >&2; exit 2; }
[[ $queries =~ ^[0-9]+$ ]] && ((queries >= 1 && queries <= 10)) || { echo "run.sh: --queries 1-10" >&2; exit 2; }
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 1)) || { echo "run.sh: --runs 1 or more" >&2; exit 2; }

[[ $(id -u) == 0 ]] || { echo "run.sh: needs root (network namespaces)" >&2; exit 77; }
for tool in ip ping vde_switch wirefilter traceroute mtr /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup installs it)" >&2; exit 77; }
done
trace_bin="$build/bin/halvoro-trace"
[[ -x $trace_bin ]] || { echo "run.sh: no $trace_bin; build first (cmake --build --preset default)" >&2; exit 77; }

name="hc$$"
name=${name:0:10}
work=$(mktemp -d "/tmp/halvoro-compare.XXXXXX")
client="$name-c"
dest_ns="$name-d"
dest="10.78.$((routers + 1)).2"
dest6="2001:db8:78:$((routers + 1))::2"
nodes=("$client")
for ((k = 1; k <= routers; k++)); do nodes+=("$name-r$k"); done
nodes+=("$dest_ns")

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

teardown() {
  local f pid started=()
  # wirefilter pipelines: each was started as the leader of its own process group.
  for f in "$work"/wf*.group; do
    [[ -f $f ]] || continue
    pid=$(<"$f")
    [[ $pid =~ ^[0-9]+$ ]] || continue
    kill -- "-$pid" 2>/dev/null || true
    started+=("$pid")
  done
  for f in "$work"/sw*.pid; do
    [[ -f $f ]] || continue
    pid=$(<"$f")
    [[ $pid =~ ^[0-9]+$ ]] || continue
    kill "$pid" 2>/dev/null || true
    started+=("$pid")
  done
  # Wait (briefly) until they are gone or only zombies.
  local tries state
  for pid in "${started[@]}"; do
    for tries in $(seq 40); do
      state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null || true)
      [[ -n $state && $state != Z ]] || break
      sleep 0.05
    done
  done
  local ns
  for ns in "${nodes[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "/etc/netns/$client"
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 130' INT TERM

mac() { printf '02:78:00:00:%02x:%02x' "$1" "$2"; }

# Link i joins node i-1 (east) and node i (west) through a delaying wire.
make_link() {
  local i=$1 left=${nodes[$1 - 1]} right=${nodes[$1]}
  local sock="$work/sw$i"
  in_ns "$left" vde_switch --daemon --hub --tap east --sock "$sock" --pidfile "$work/sw$i.pid" \
    </dev/null >"$work/sw$i.log" 2>&1
  # wirefilter reads commands from its standard input and ends at its end.
  in_ns "$right" setsid -f sh -c "echo \$\$ >'$work/wf$i.group'; sleep infinity | wirefilter -v '$sock:tap://west' -d $delay" \
    </dev/null >"$work/wf$i.log" 2>&1
  local tries
  for tries in $(seq 100); do
    ip -n "$left" link show east >/dev/null 2>&1 && ip -n "$right" link show west >/dev/null 2>&1 && break
    sleep 0.05
  done
  ip -n "$left" link set east address "$(mac "$i" 1)"
  ip -n "$right" link set west address "$(mac "$i" 2)"
  ip -n "$left" addr add "10.78.$i.1/24" dev east
  ip -n "$right" addr add "10.78.$i.2/24" dev west
  ip -n "$left" addr add "2001:db8:78:$i::1/64" dev east nodad
  ip -n "$right" addr add "2001:db8:78:$i::2/64" dev west nodad
  ip -n "$left" link set east up
  ip -n "$right" link set west up
  ip -n "$left" neigh replace "10.78.$i.2" lladdr "$(mac "$i" 2)" dev east nud permanent
  ip -n "$right" neigh replace "10.78.$i.1" lladdr "$(mac "$i" 1)" dev west nud permanent
  ip -n "$left" neigh replace "2001:db8:78:$i::2" lladdr "$(mac "$i" 2)" dev east nud permanent
  ip -n "$right" neigh replace "2001:db8:78:$i::1" lladdr "$(mac "$i" 1)" dev west nud permanent
}

build_lab() {
  local ns k j
  for ns in "${nodes[@]}"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    in_ns "$ns" sysctl -q -w net.ipv4.icmp_ratemask=0 net.ipv4.icmp_ratelimit=0 \
      net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=100000 \
      net.ipv4.icmp_errors_use_inbound_ifaddr=1 net.ipv6.conf.all.accept_dad=0 \
      net.ipv6.conf.default.accept_dad=0 net.ipv6.icmp.ratelimit=0 >/dev/null
  done
  for ((k = 1; k <= routers + 1; k++)); do make_link "$k"; done
  ip -n "$client" route add default via 10.78.1.2
  ip -n "$dest_ns" route add default via "10.78.$((routers + 1)).1"
  ip -n "$client" route add default via 2001:db8:78:1::2
  ip -n "$dest_ns" route add default via "2001:db8:78:$((routers + 1))::1"
  for ((k = 1; k <= routers; k++)); do
    ns=${nodes[k]}
    in_ns "$ns" sysctl -q -w net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 \
      net.ipv6.conf.all.forwarding=1 >/dev/null
    for ((j = 1; j < k; j++)); do
      ip -n "$ns" route add "10.78.$j.0/24" via "10.78.$k.1"
      ip -n "$ns" route add "2001:db8:78:$j::/64" via "2001:db8:78:$k::1"
    done
    if ((k < routers)); then
      ip -n "$ns" route add 10.78.0.0/16 via "10.78.$((k + 1)).2"
      ip -n "$ns" route add 2001:db8:78::/48 via "2001:db8:78:$((k + 1))::2"
    fi
  done
  # The client's view of /etc: names only from the hosts file, a resolver
  # that is its own loopback.
  mkdir -p "/etc/netns/$client"
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$client/resolv.conf"
  {
    printf '127.0.0.1\tlocalhost\n'
    printf '10.78.1.1\tclient.compare.halvoro.test\n'
    for ((k = 1; k <= routers; k++)); do printf '10.78.%d.2\tr%d.compare.halvoro.test\n' "$k" "$k"; done
    printf '%s\tdest.compare.halvoro.test\n' "$dest"
  } >"/etc/netns/$client/hosts"
  printf 'hosts:          files dns\n' >"/etc/netns/$client/nsswitch.conf"
  in_ns "$client" sysctl -q -w "net.ipv4.ping_group_range=0 2147483647" >/dev/null
}

# One run: wall, user and sys seconds (bash's time, to the millisecond) and
# the peak RSS in KiB (GNU time) on the first line of $work/time, the tracer's
# output in $work/out. The figures include GNU time itself (about a millisecond).
timed() {
  in_ns "$client" bash -c '
    work=$1; shift
    TIMEFORMAT="%3R %3U %3S"
    { time /usr/bin/time -o "$work/rss" -f %M "$@" >"$work/out" 2>"$work/err"; } 2>"$work/times"
    echo "$(<"$work/times") $(tail -n 1 "$work/rss")" >"$work/time"' timed "$work" "$@" || true
}

# The answering address of every hop, in order ("*" for none), from each tool.
hops_halvoro() { awk '/^ *[0-9]+ 最小=/ { if (match($0, /ms ([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+|[0-9a-f]*:[0-9a-f:]+)/)) print substr($0, RSTART + 3, RLENGTH - 3); else print "*" }' "$work/out" | paste -sd' '; }
hops_traceroute() { awk 'NR > 1 && $1 ~ /^[0-9]+$/ { a = "*"; for (i = 2; i <= NF; i++) if ($i ~ /^([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+|[0-9a-f]*:[0-9a-f:]+)$/) { a = $i; break } print a }' "$work/out" | paste -sd' '; }
hops_mtr() { awk '$1 ~ /^[0-9]+\.\|--$/ { print ($2 == "???" ? "*" : $2) }' "$work/out" | paste -sd' '; }
hops_halvoro6() { hops_halvoro; }
hops_traceroute6() { hops_traceroute; }
hops_mtr6() { hops_mtr; }

declare -A wall cpu rss hoplist
record() {
  local tool=$1 w u s m
  read -r w u s m <"$work/time" || return 0
  wall[$tool]+="$w "
  cpu[$tool]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }') "
  rss[$tool]+="$m "
  hoplist[$tool]=$("hops_$tool")
}

# median VALUES FORMAT
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk -v f="$2" '{ v[NR] = $1 } END { printf f "\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Building the lab: $routers routers, $delay ms each way on each of $((routers + 1)) links ..." >&2
build_lab

# The round trip the tracers should see, measured with 5 pings after one to
# settle the wires.
in_ns "$client" ping -c 1 -W 5 "$dest" >/dev/null
rtt=$(in_ns "$client" ping -c 5 -i 0.2 -W 5 "$dest" | awk -F/ '/^rtt/ { print $5 }')
nominal=$((2 * (routers + 1) * delay))

rtt6=$(in_ns "$client" ping -6 -c 5 -i 0.2 -W 5 "$dest6" | awk -F/ '/^rtt/ { print $5 }')

if ((${#then_cmd[@]})); then
  in_ns "$client" env LAB_DEST="$dest" LAB_DEST6="$dest6" LAB_ROUTERS="$routers" "${then_cmd[@]}"
  exit
fi

for ((run = 1; run <= runs; run++)); do
  echo "Run $run of $runs ..." >&2
  timed "$trace_bin" -q "$queries" -z 0 "$dest"; record halvoro
  timed traceroute -I -n -q "$queries" "$dest"; record traceroute
  timed mtr -n --report -c "$queries" -i 0.001 "$dest"; record mtr
  timed "$trace_bin" -6 -q "$queries" -z 0 "$dest6"; record halvoro6
  timed traceroute -6 -I -n -q "$queries" "$dest6"; record traceroute6
  timed mtr -6 -n --report -c "$queries" -i 0.001 "$dest6"; record mtr6
done

date_utc=$(date -u +%Y-%m-%dT%H:%M:%SZ)
echo
echo "Lab: $routers routers, $((routers + 1)) links of $delay ms each way (vde_switch + wirefilter);" \
  "round trip to the destination $rtt ms (IPv4), $rtt6 ms (IPv6) measured, $nominal ms nominal"
echo "Queries per hop: $queries; runs per tracer: $runs, alternating; $(nproc) cores; $date_utc"

# table TITLE RTT COMMANDS TOOL...: the figures of the tools, the first the base.
table() {
  local title=$1 round=$2 commands=$3; shift 3
  local ideal base_wall base_cpu base_rss tool w c m
  ideal=$(awk -v q="$queries" -v r="$round" 'BEGIN { printf "%.3f", q * r / 1000 }')
  echo
  echo "$title: $commands"
  echo "Ideal (queries x round trip): $ideal s"
  base_wall=$(median "${wall[$1]}" %.3f)
  base_cpu=$(median "${cpu[$1]}" %.3f)
  base_rss=$(median "${rss[$1]}" %d)
  printf '%-11s %10s %8s %10s %8s %12s %8s %10s  %s\n' tracer "wall s" "x wall" "cpu s" "x cpu" "peak RSS KiB" "x RSS" "x ideal" "hops found"
  for tool in "$@"; do
    w=$(median "${wall[$tool]}" %.3f)
    c=$(median "${cpu[$tool]}" %.3f)
    m=$(median "${rss[$tool]}" %d)
    printf '%-11s %10s %8s %10s %8s %12s %8s %10s  %s\n' "${tool%6}" "$w" \
      "$(awk -v a="$w" -v b="$base_wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$c" \
      "$(awk -v a="$c" -v b="$base_cpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" "$m" \
      "$(awk -v a="$m" -v b="$base_rss" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
      "$(awk -v a="$w" -v b="$ideal" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "${hoplist[$tool]}"
  done
}
table IPv4 "$rtt" "halvoro-trace -q $queries -z 0 | traceroute -I -n -q $queries | mtr -n --report -c $queries -i 0.001" \
  halvoro traceroute mtr
table IPv6 "$rtt6" "halvoro-trace -6 -q $queries -z 0 | traceroute -6 -I -n -q $queries | mtr -6 -n --report -c $queries -i 0.001" \
  halvoro6 traceroute6 mtr6

# The window: the GUI benchmark drives a 30-hop trace through the scripted
# helper on the offscreen platform (it needs no lab).
gui_script="$root/bench/gui/run.sh"
gui_bin="$build/bin/halvoro_gui_bench"
echo
if [[ -x $gui_script ]]; then
  BENCH_BUILD=$build "$gui_script" || echo "bench/gui/run.sh failed ($?)"
elif [[ -x $gui_bin ]]; then
  QT_QPA_PLATFORM=offscreen "$gui_bin" || echo "halvoro_gui_bench failed ($?)"
else
  echo "The window: no bench/gui/run.sh and no $gui_bin (build with the UI); no figures for it."
fi
