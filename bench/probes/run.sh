#!/bin/bash
# UDP and TCP probes on the delayed lab of bench/compare (5 routers, 10 ms each
# way on every link: 120 ms to the destination and back), side by side with
# traceroute -T / -U (as root: raw sockets) and mtr --tcp / --udp, over IPv4
# and IPv6, every tracer with Q queries per hop and no name look-ups, N runs
# alternating. Prints the wall time of each run's best and median against the
# limit, Q sequential round trips to the destination. Then rounds: -c ROUNDS
# -z 100 of each probe kind on the same lab, with the CPU time it took. Run as
# root; not a test.
#
#   bench/probes/run.sh [--build DIR] [--queries Q] [--runs N] [--rounds R]
set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build/default" queries=10 runs=5 rounds=100
while (($#)); do
  case $1 in
    --build) build=${2:?}; shift 2 ;;
    --queries) queries=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --inside) shift; break ;;
    -h | --help) sed -n '2,/^$/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

if [[ ${1:-} != inside ]]; then
  exec "$root/bench/compare/run.sh" --build "$build" --then env PROBES_BUILD="$build" PROBES_QUERIES="$queries" \
    PROBES_RUNS="$runs" PROBES_ROUNDS="$rounds" "$0" --inside inside
fi

trace=$PROBES_BUILD/bin/halvoro-trace
q=$PROBES_QUERIES hops=$((LAB_ROUTERS + 1))
# One way 10 ms on each of R+1 links.
rtt_ms=$((2 * (LAB_ROUTERS + 1) * 10))
limit_ms=$((q * rtt_ms))

# The wall time of one command, in ms; its output is thrown away.
wall_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

row() {  # name, then the command
  local name=$1; shift
  local times=() i
  for ((i = 0; i < PROBES_RUNS; i++)); do times+=("$(wall_ms "$@")"); done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  local best median
  best=$(head -1 <<<"$sorted")
  median=$(sed -n "$(((PROBES_RUNS + 1) / 2))p" <<<"$sorted")
  printf '%-34s best %5d ms  median %5d ms  %.2f x the limit (%d ms)\n' "$name" "$best" "$median" \
    "$(bc -l <<<"$best / $limit_ms")" "$limit_ms"
}

for family in 4 6; do
  dest=$LAB_DEST
  [[ $family == 6 ]] && dest=$LAB_DEST6
  echo "== IPv$family, $hops hops, $q queries, destination round trip $rtt_ms ms"
  for kind in tcp udp; do
    flag=-T
    [[ $kind == udp ]] && flag=-U
    row "halvoro-trace -P $kind" "$trace" "-$family" -P "$kind" -m "$hops" -q "$q" -w 3000 -z 0 "$dest"
    row "traceroute $flag" traceroute "-$family" "$flag" -n -q "$q" -m "$hops" -N 255 -w 3 "$dest"
    row "mtr --$kind" mtr "-$family" "--$kind" -n --report -c "$q" -i 0.1 -m "$hops" "$dest"
  done
  row "halvoro-trace (echo)" "$trace" "-$family" -m "$hops" -q "$q" -w 3000 -z 0 "$dest"
done

echo "== rounds: -c $PROBES_ROUNDS -z 100 -w 1000, $hops hops, IPv4"
for kind in icmp udp tcp; do
  start=$(date +%s%N)
  cpu=$( { /usr/bin/time -f '%U %S' "$trace" -P "$kind" -c "$PROBES_ROUNDS" -z 100 -w 1000 -m "$hops" --json \
    "$LAB_DEST" >/tmp/halvoro-probes-bench.json; } 2>&1 | tail -1)
  end=$(date +%s%N)
  wall=$(((end - start) / 1000000))
  read -r user sys <<<"$cpu"
  sent=$(jq -r '([.hops[].sent] | map(tostring) | join(",")) + ", reached " + (.reached_destination | tostring)' \
    /tmp/halvoro-probes-bench.json 2>/dev/null || echo "?")
  printf '%-5s wall %6d ms (%.3f rounds/s per hop)  cpu %.2f s user + %.2f s system  sent per hop %s\n' \
    "$kind" "$wall" "$(bc -l <<<"$PROBES_ROUNDS * 1000 / $wall")" "$user" "$sys" "$sent"
done
rm -f /tmp/halvoro-probes-bench.json
