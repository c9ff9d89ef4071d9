#!/bin/bash
# Figures of halvoro-trace in rounds, through the lab's real routers (a lab of
# its own, taken down at the end):
#
#   program.sh PROGRAM pace [ROUNDS]    30 hops at -z 1000 (default 600 rounds,
#                                       ten minutes): rounds per second over the
#                                       whole run and over the last 120 rounds,
#                                       and the program's CPU share of a core
#   program.sh PROGRAM cpu255 [ROUNDS]  255 hops at 10 rounds a second (-z 100
#                                       -w 100; default 300 rounds): CPU share,
#                                       on a silent loopback of its own
#   program.sh PROGRAM cpu30 [ROUNDS]   30 hops at one round a second, the same
#                                       (both with AS_NOBODY=1 in the environment:
#                                       run as the user nobody, on datagram
#                                       sockets, ping_group_range opened for it)
#   program.sh PROGRAM memory [ROUNDS]  30 hops as fast as they go (-z 0;
#                                       default 100000 rounds): resident memory
#                                       after the first 1,000 rounds and at the end
#   program.sh PROGRAM memory255 [ROUNDS]
#                                       255 silent hops at 10 rounds a second
#                                       (default 300 rounds): resident memory after
#                                       the first 50 rounds, at its peak and at the
#                                       end (AS_NOBODY=1 as for cpu255)
#   program.sh PROGRAM lossy [ROUNDS]   7 hops behind a router that drops 30 % of
#                                       what it forwards, -z 100 -w 2000 (default
#                                       100 rounds): the run's time against 100
#                                       pauses and one timeout, every hop's sent
#                                       count, and mtr's time in the same lab
#                                       (mtr -c ROUNDS -i 0.1 -G 2)
#   program.sh PROGRAM times [ROUNDS]   3 routers on links of 5 ms each way (DELAY)
#                                       (bench/compare's lab: vde_switch and
#                                       wirefilter): each hop's standard
#                                       deviation over ROUNDS rounds at -z 100
#                                       (default 300) against ping's mdev of the
#                                       same router at the same time, and mtr's
#
# Needs root (the lab). Prints one line of figures per run.
set -euo pipefail
program=$(realpath "${1:?PROGRAM}")
what=${2:?pace, cpu30, cpu255, memory, memory255 or lossy}
here=$(dirname "$(realpath "$0")")
lab=$here/../../tests/lab/lab.sh
name=rbench$$
name=${name:0:12}
if [[ $what == times-in-lab ]]; then
  # In bench/compare's lab (program.sh ... times): the rounds, ping to every
  # hop at the same time, then mtr.
  rounds=${3:-300}
  work=$(mktemp -d)
  "$program" -m $((LAB_ROUTERS + 3)) -c "$rounds" -z 100 -w 1000 --json "$LAB_DEST" >"$work/rounds.json" &
  trace=$!
  for ((k = 1; k <= LAB_ROUTERS + 1; k++)); do
    address=10.78.$k.2
    ping -n -q -c "$rounds" -i 0.1 "$address" >"$work/ping$k" &
  done
  wait
  mtr -n -r -c "$rounds" -i 0.1 "$LAB_DEST" >"$work/mtr"
  python3 - "$work" "$LAB_ROUTERS" <<'PY'
import json, sys, re
work, routers = sys.argv[1], int(sys.argv[2])
doc = json.load(open(f"{work}/rounds.json"))
mtr = {}
for line in open(f"{work}/mtr"):
    f = line.split()
    if f and re.match(r"^\d+\.", f[0]): mtr[int(f[0].split(".")[0])] = float(f[-1])
for hop in doc["hops"]:
    k = hop["hop"]
    m = re.search(r"= [\d.]+/([\d.]+)/[\d.]+/([\d.]+) ms", open(f"{work}/ping{k}").read())
    ping_avg, ping_mdev = (float(m.group(1)), float(m.group(2))) if m else (float("nan"), float("nan"))
    print(f"times: hop {k}: halvoro avg {hop['avg']:.3f} stdev {hop['stdev']:.3f} ms; ping avg {ping_avg:.3f} "
          f"mdev {ping_mdev:.3f} ms; ratio {hop['stdev'] / ping_mdev:.2f}; mtr StDev {mtr.get(k, float('nan')):.2f} ms")
PY
  rm -rf "$work"
  exit
fi
if [[ $what == times ]]; then
  exec "$here/../compare/run.sh" --routers 3 --delay "${DELAY:-5}" --then "$0" "$program" times-in-lab "${3:-300}"
fi
trap '"$lab" down "$name"' EXIT

# The run's JSON document and its CPU times; prints "wall user sys".
run_timed() {
  local out=$1; shift
  "$lab" exec "$name" /usr/bin/time -f '%e %U %S' -o "$out.time" "$program" "$@" --json >"$out"
  cat "$out.time"
}

# Follows the resident memory of process $pid until it ends, from $early on:
# sets peak and last.
follow_rss() {
  last=$early peak=$early
  while kill -0 "$pid" 2>/dev/null; do
    now=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null); [[ -n $now ]] && last=$now && ((now > peak)) && peak=$now
    sleep 0.2
  done
  wait "$pid"
}

out=$(mktemp)
case $what in
  pace)
    rounds=${3:-600}
    "$lab" up "$name" --routers 29 >/dev/null
    start=$(date +%s.%N)
    times=$(run_timed "$out" -m 30 -c "$rounds" -z 1000 -w 1000 10.77.30.2)
    python3 - "$out" "$start" "$times" "$rounds" <<'PY'
import json, sys, datetime
doc = json.load(open(sys.argv[1])); start = float(sys.argv[2])
wall, user, sys_ = map(float, sys.argv[3].split()); rounds = int(sys.argv[4])
def t(s): return datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()
paces = []
for hop in doc["hops"]:
    s = hop["samples"]
    paces.append((s[-1]["round"] - s[0]["round"]) / (t(s[-1]["time"]) - t(s[0]["time"])))
first = doc["hops"][0]["samples"]
overall = (rounds - 1) / (t(first[-1]["time"]) - start)
print(f"pace: {rounds} rounds of {len(doc['hops'])} hops at -z 1000: {overall:.4f} rounds/s over the run "
      f"(hop 1, from the program's start); last 120 rounds per hop {min(paces):.4f} to {max(paces):.4f}; "
      f"CPU {100 * (user + sys_) / wall:.2f} % of a core (user {user} s, sys {sys_} s, wall {wall} s)")
PY
    ;;
  cpu255 | cpu30)
    # The program's own cost: a namespace whose loopback answers nothing, so
    # that every hop is probed all along (a chain of 200 routers would charge
    # the forwarding of every namespace to the sender's system time).
    if [[ $what == cpu255 ]]; then hops=255 pause=100 rounds=${3:-300}; else hops=30 pause=1000 rounds=${3:-60}; fi
    # As root the program has raw sockets (a new namespace admits no group to
    # datagram ones); as nobody the namespace admits nobody's group.
    as=() groups="1 0"
    if [[ ${AS_NOBODY:-0} == 1 ]]; then
      as=(setpriv --reuid=65534 --regid=65534 --clear-groups) groups="65534 65534"
    fi
    unshare -n /bin/sh -c 'ip link set lo up && echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all &&
      echo "$0" >/proc/sys/net/ipv4/ping_group_range && exec "$@"' "$groups" \
      /usr/bin/time -f '%e %U %S' -o "$out.time" "${as[@]}" "$program" -m "$hops" -c "$rounds" -z "$pause" \
      -w "$pause" --json 127.0.0.1 >"$out"
    python3 - "$out" "$(cat "$out.time")" "$hops" "$pause" <<'PY'
import json, sys
import datetime
doc = json.load(open(sys.argv[1])); wall, user, sys_ = map(float, sys.argv[2].split())
sent = sum(h["sent"] for h in doc["hops"])
def t(s): return datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()
# Each hop's pace: its requests in the order sent, over their last 120.
paces = []
for hop in doc["hops"]:
    s = sorted((x["round"], t(x["time"])) for x in hop["samples"])
    if len(s) > 1 and s[-1][1] > s[0][1]: paces.append((s[-1][0] - s[0][0]) / (s[-1][1] - s[0][1]))
pace = f"; pace per hop {min(paces):.3f} to {max(paces):.3f} rounds/s" if paces else ""
print(f"cpu: {len(doc['hops'])} hops at -z {sys.argv[4]}, {sent} requests in {wall} s "
      f"({sent / wall / len(doc['hops']):.2f} a hop a second{pace}): CPU {100 * (user + sys_) / wall:.2f} % of a core "
      f"(user {user} s, sys {sys_} s)")
PY
    ;;
  memory)
    rounds=${3:-100000}
    "$lab" up "$name" --routers 29 >/dev/null
    "$lab" exec "$name" "$program" -m 30 -c "$rounds" -z 0 -w 1000 --csv 10.77.30.2 >"$out" &
    # lab.sh exec ends in an exec of the program: the job is the program.
    pid=$!
    rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null; }
    # Rounds so far: the echo requests the lab's client sent, over 30 hops.
    echoes() { ip netns exec "$name-c" awk '/^Icmp:/ {n++; if (n == 2) print $25}' /proc/net/snmp; }
    base=$(echoes)
    while (( ($(echoes) - base) / 30 < 1000 )); do sleep 0.01; done
    early=$(rss)
    follow_rss
    echo "memory: $rounds rounds of 30 hops: VmRSS after 1,000 rounds $early KiB, peak $peak KiB," \
      "last seen $last KiB: growth $((peak - early)) KiB"
    ;;
  memory255)
    rounds=${3:-300}
    as=() groups="1 0"
    if [[ ${AS_NOBODY:-0} == 1 ]]; then
      as=(setpriv --reuid=65534 --regid=65534 --clear-groups) groups="65534 65534"
    fi
    unshare -n /bin/sh -c 'ip link set lo up && echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all &&
      echo "$0" >/proc/sys/net/ipv4/ping_group_range && exec "$@"' "$groups" \
      "${as[@]}" "$program" -m 255 -c "$rounds" -z 100 -w 100 --csv 127.0.0.1 >"$out" &
    pid=$!
    # The program itself, once the shell and setpriv have made way for it.
    rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null; }
    sleep 5  # 50 rounds: every hop is in its rounds
    early=$(rss)
    follow_rss
    echo "memory255: $rounds rounds of 255 hops at -z 100: VmRSS after 50 rounds $early KiB, peak $peak KiB," \
      "last seen $last KiB"
    ;;
  lossy)
    rounds=${3:-100}
    "$lab" up "$name" --routers 6 --lossy 3:30 >/dev/null
    dest=10.77.7.2
    times=$(run_timed "$out" -m 10 -c "$rounds" -z 100 -w 2000 "$dest")
    mtr_start=$(date +%s.%N)
    "$lab" exec "$name" mtr -n -r -c "$rounds" -i 0.1 -G 2 "$dest" >"$out.mtr"
    mtr_wall=$(echo "$(date +%s.%N) - $mtr_start" | bc)
    python3 - "$out" "$times" "$rounds" "$mtr_wall" "$out.mtr" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1])); wall, user, sys_ = map(float, sys.argv[2].split())
rounds = int(sys.argv[3]); mtr = float(sys.argv[4])
target = rounds * 0.1 + 2.0
sent = [h["sent"] for h in doc["hops"]]
loss = [round(h["loss_pct"], 1) for h in doc["hops"]]
mtr_sent = [line.split()[3] for line in open(sys.argv[5]) if line.strip()[:1].isdigit()]
print(f"lossy: {rounds} rounds at -z 100 -w 2000: halvoro {wall:.2f} s ({wall / target:.3f} x {target:.1f} s), "
      f"mtr {mtr:.2f} s; sent per hop {sent}, loss % {loss}; mtr's Snt {mtr_sent}")
PY
    ;;
  *) echo "pace, cpu30, cpu255, memory, memory255 or lossy" >&2; exit 2 ;;
esac
rm -f "$out" "$out.time" "$out.mtr"
