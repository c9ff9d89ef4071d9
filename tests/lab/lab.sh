#!/bin/bash
# The lab: a chain of real Linux routers in network namespaces, with a name
# service of its own, for probing without touching any other network.
#
#   lab.sh up NAME [--routers N] [--silent K[,K...]] [--lossy K:PCT]
#                  [--unreachable K] [--noname6 K] [--icmp6-ratelimit MS]
#                  [--as-timeout K] [--as-malformed K] [--balance K]
#                  [--icmp-ratelimit K:PER_SECOND] [--bypass K] [--firewall K]
#   lab.sh down NAME
#   lab.sh reroute NAME [back]            with --bypass K: router K-1 sends all
#                                         traffic east over the bypass (or back)
#   lab.sh exec NAME CMD...               run CMD in the client namespace,
#                                         with the lab's facts in its environment
#   lab.sh unprivileged NAME admitted|refused CMD...
#                                         the same, as a user without any
#                                         capability whose group the client's
#                                         ping_group_range admits (or does not)
#   lab.sh env NAME                       print the lab's facts
#   lab.sh check                          exit 0 when labs can be built here,
#                                         else 77 with the reason on stderr
#
# NAME is a short prefix of lower-case letters and digits (at most 12), so that
# several labs can exist at once: its namespaces are NAME-c (client), NAME-r1 ..
# NAME-rN (routers), NAME-d (destination) and, with --balance, NAME-t (the
# twin of a router).
#
# Layout (N routers, link i joins node i-1 and node i, node 0 being the client
# and node N+1 the destination):
#
#   client --link 1-- r1 --link 2-- r2 ... rN --link N+1-- dest
#
#   link i is 10.77.i.0/24: the node on the client's side ("east" interface)
#   has 10.77.i.1, the node on the destination's side ("west") has 10.77.i.2.
#   Router k answers from 10.77.k.2, the address that faces the client; the
#   destination is 10.77.(N+1).2.
#
#   10.77.255.0/24 is an `unreachable` route in router K (--unreachable, default
#   the middle router): echo requests to it get a host unreachable from router K.
#   10.77.254.0/24 has no route in router N: a network unreachable from router N.
#   10.77.253.1 is a second address of the destination, whose every echo reply
#   the destination sends twice (nftables dup): a duplicate follows each answer.
#
# Every link is dual-stack: link i also is 2001:db8:77:i::/64 (east ::1, west
# ::2), router k answers from 2001:db8:77:k::2 and the destination is
# 2001:db8:77:(N+1)::2. Duplicate address detection is off, so addresses are
# usable at once. 2001:db8:77:ff::/64 is an `unreachable` route in router K
# (the same router as for IPv4): a "no route" unreachable (code 0) from router
# K. 2001:db8:77:fe::/64 has no route in router N: the same report from router
# N. 2001:db8:77:(N+1)::6 is a second address of the destination whose only
# name (v6only.lab.halvoro.test) has an AAAA record and no A record.
# --noname6 K leaves router K's IPv6 address without a reverse name (its IPv4
# one keeps it).
#
# Every router forwards, and every node sends its ICMP errors from the address
# of the interface the offending packet came in on, without the ICMP rate
# limits (icmp_ratemask 0, icmp_ratelimit 0, a high icmp_msgs_per_sec; for
# ICMPv6 net.ipv6.icmp.ratelimit 0, or MS with --icmp6-ratelimit MS). The
# mask matters: the per-source limiter of ICMP messages shares its tokens with
# the route's limiter of unreachable reports, and with time-exceeded in the
# mask every time-exceeded to a source would silence the next unreachable
# report to it for a second. The route's own limiter stays (its settings are
# not per namespace): a burst of 5 unreachable reports per source, then one a
# second.
#
# A per-flow load balancer: --balance K (K+2 at most N) makes router K send
# each echo request that comes from the client's side down one of two branches,
# chosen by the lowest bit of its ICMP checksum (for ICMPv6 that bit XOR the
# lowest bit of the flow label), as routers that balance per flow hash those
# fields: an even sum goes on to router K+1 as ever, an odd one to its twin,
# namespace NAME-t. nftables marks the request in the prerouting hook and a
# rule sends marked packets to a routing table of their own. Both branches
# lead to router K+2, where they meet; it answers from the interface a probe
# came in on, so that TTL K+1 is answered by router K+1 or its twin and TTL K+2
# by router K+2 from 10.77.(K+2).2 or 10.78.(K+2).2. The twin's links are
# 10.78.(K+1).0/24 (router K 10.78.(K+1).1, the twin .2; the twin answers from
# 10.78.(K+1).2) and 10.78.(K+2).0/24 (the twin .1, router K+2 .2), for IPv6
# 2001:db8:77:a(K+1)::/64 and 2001:db8:77:a(K+2)::/64 alike. Answers take the
# first branch back. Nothing else (answers, errors, what router K sends
# itself) is balanced.
#
# Variants: --silent K drops every time-exceeded that router K sends, ICMPv6
# ones as well (nftables in its output hook); --lossy K:PCT makes router K drop PCT percent of the
# packets it forwards toward the destination (nftables numgen, both
# families), so that a probe
# that has to pass router K is lost with that chance; answers coming back pass.
#
# --icmp-ratelimit K:PER_SECOND lets router K send at most PER_SECOND
# time-exceeded a second (IPv4 and IPv6; nftables `limit rate` in its output
# hook, burst 1), the rest dropped: a router that declines some answers while
# it forwards everything, so the later hops answer.
#
# --bypass K (2 <= K < N, IPv4 only) joins router K-1 and router K+1 by a link of
# their own, 10.79.K.0/24 ("bypass" on both sides: .1 in K-1, .2 in K+1), unused
# until `lab.sh reroute NAME`: then router K-1 forwards everything east over it,
# so that the route skips router K; hop K is then answered by router K+1 from
# 10.79.K.2 (LAB_BYPASS_ADDR) and every later hop by the next router.
# `reroute NAME back` restores the route.
#
# --firewall K makes router K drop every ICMP echo request it would forward
# (IPv4 and IPv6; nftables in its forward hook) while it forwards UDP and TCP:
# an echo trace ends in silent hops after router K, which itself still answers.
# The destination then drops every echo request to it too, listens on TCP
# port LAB_TCP_OPEN_PORT (a dnsmasq of its own, port 53, on both families),
# refuses TCP port LAB_TCP_CLOSED_PORT (its kernel's RST) and answers UDP to
# LAB_UDP_PORT with port unreachable, as it does to every closed UDP port.
#
# With --balance K the balancer also sends UDP datagrams and TCP segments
# that come from the client's side down the twin's branch when the second
# lowest bit of their source port is 1 (their destination port being fixed),
# as routers that hash the ports do. Not the lowest: Linux gives connect()
# even ports, and every probe would take one branch.
#
# Name service: dnsmasq in the client namespace on 127.0.0.1, answering forward
# and reverse names of the routers (rK.lab.halvoro.test), the destination
# (dest.lab.halvoro.test) and the client (client.lab.halvoro.test), A and
# AAAA, in-addr.arpa and ip6.arpa, and NXDOMAIN
# for every other name; it never forwards a query (but one, below). `ip netns exec` lays
# /etc/netns/NAME-c/{resolv.conf,hosts,nsswitch.conf} over /etc for the client,
# so processes there ask only this dnsmasq and know no host names of the real
# machine.
#
# Who runs the lab: the same dnsmasq serves the IP-to-AS zone as.lab.halvoro.test
# (TXT records as the public IP-to-AS service has them): router K's addresses
# are originated by AS 64512+K, "LAB-RK", from 10.77.K.0/24 and 2001:db8:77:K::/64;
# the destination's by AS 64600 and 64601 (two origins), "LAB-DEST"; country ZZ,
# registry lab. --as-timeout K sends the origin questions about router K's
# addresses to 127.0.0.77, where nftables drops them: no answer ever comes.
# --as-malformed K gives router K's addresses origin records that are no
# records (a terminal escape and a prefix that is none).
#
# The facts of a lab are written to $HALVORO_LAB_DIR/NAME.env (default
# /run/halvoro-lab), as shell assignments; `exec` exports them. Keys:
#   LAB_NAME LAB_CLIENT_NS LAB_DEST_NS LAB_ROUTERS LAB_ROUTER_<k> LAB_ROUTER_NAME_<k>
#   LAB_CLIENT LAB_CLIENT_NAME LAB_DEST LAB_DEST_NAME LAB_DOMAIN LAB_DNS
#   LAB_NOREVERSE_ADDR (an address without a reverse name) LAB_NXNAME (a name
#   that does not exist) LAB_SILENT (comma list) LAB_LOSSY (K:PCT or empty)
#   LAB_UNREACHABLE_ROUTER LAB_UNREACHABLE_ADDR LAB_NOROUTE_ROUTER LAB_NOROUTE_ADDR
#   LAB_DUPLICATE_ADDR (a destination address that answers every echo twice)
#   LAB_PING_GID (the group ping_group_range admits) LAB_REFUSED_GID
#   LAB_UNPRIVILEGED_UID
# and for IPv6:
#   LAB_CLIENT6 LAB_ROUTER6_<k> LAB_DEST6 LAB_NOREVERSE_ADDR6 LAB_NONAME6_ROUTER
#   (router without a reverse IPv6 name, or empty) LAB_UNREACHABLE6_ADDR
#   LAB_NOROUTE6_ADDR LAB_V6ONLY_NAME LAB_V6ONLY_ADDR LAB_ICMP6_RATELIMIT
#   LAB_AS_ZONE LAB_AS_<k> LAB_AS_NAME_<k> (router k's AS and name) LAB_AS_DEST
#   (the destination's first AS) LAB_AS_DEST_ALL (all, blank-separated)
#   LAB_AS_DEST_NAME LAB_AS_TIMEOUT_ROUTER LAB_AS_MALFORMED_ROUTER (or empty)
# and for the balancer (each empty without --balance):
#   LAB_BALANCER (K) LAB_TWIN LAB_TWIN6 (the twin, answering TTL K+1)
#   LAB_MERGE_TWIN LAB_MERGE_TWIN6 (router K+2's address on the twin's branch)
# and for the firewall (LAB_FIREWALL empty without --firewall):
#   LAB_FIREWALL (K) LAB_TCP_OPEN_PORT LAB_TCP_CLOSED_PORT LAB_UDP_PORT
#
# Exit codes: 0 done, 77 the lab cannot be built on this machine (the reason on
# stderr), anything else a failure.

set -Eeuo pipefail

readonly SKIP=77
readonly STATE_DIR=${HALVORO_LAB_DIR:-/run/halvoro-lab}
readonly DOMAIN=lab.halvoro.test
readonly PING_GID=65534      # nogroup: admitted to unprivileged ICMP sockets
readonly REFUSED_GID=65533   # a group outside ping_group_range
readonly UNPRIVILEGED_UID=65534
readonly DNSMASQ=/usr/sbin/dnsmasq
readonly DUPLICATE_ADDR=10.77.253.1
readonly NET6=2001:db8:77
readonly V6ONLY_NAME=v6only.lab.halvoro.test
readonly AS_ZONE=as.lab.halvoro.test
readonly AS_BASE=64512            # router k: AS 64512+k
readonly AS_DEST="64600 64601"
readonly AS_SILENT_SERVER=127.0.0.77
readonly TCP_OPEN_PORT=53
readonly TCP_CLOSED_PORT=81
readonly UDP_PORT=33434

die() { echo "lab.sh: $*" >&2; exit 1; }
skip() { echo "lab.sh: SKIP: $*" >&2; exit "$SKIP"; }

check_name() {
  [[ $1 =~ ^[a-z][a-z0-9]{0,11}$ ]] ||
    die "lab name '$1' must be 1 to 12 lower-case letters or digits, starting with a letter"
}

# Why labs cannot be built here, or nothing.
unusable_reason() {
  if [[ $(id -u) != 0 ]]; then echo "not root (network namespaces need root)"; return; fi
  command -v ip >/dev/null || { echo "the ip command (iproute2) is missing"; return; }
  command -v nft >/dev/null || { echo "nft (nftables) is missing"; return; }
  [[ -x $DNSMASQ ]] || { echo "$DNSMASQ (dnsmasq-base) is missing"; return; }
  command -v setpriv >/dev/null || { echo "setpriv (util-linux) is missing"; return; }
  local probe="hlcheck$$"
  if ! ip netns add "$probe" 2>/dev/null; then
    echo "ip netns add fails here (no permission to create network namespaces)"; return
  fi
  if ! ip netns exec "$probe" true 2>/dev/null; then
    ip netns del "$probe" 2>/dev/null || true
    echo "ip netns exec fails here (cannot enter network namespaces)"; return
  fi
  ip netns del "$probe"
}

require_usable() {
  local why
  why=$(unusable_reason)
  [[ -z $why ]] || skip "$why"
}

env_file() { echo "$STATE_DIR/$1.env"; }

client_ns() { echo "$1-c"; }
dest_ns() { echo "$1-d"; }
router_ns() { echo "$1-r$2"; }

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

sysctls() {
  local ns=$1; shift
  local kv
  for kv in "$@"; do
    in_ns "$ns" sysctl -q -w "$kv" >/dev/null
  done
}

# ICMP errors from the inbound interface's address, and no rate limits.
icmp_sysctls() {
  sysctls "$1" net.ipv4.icmp_ratemask=0 net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_msgs_per_sec=100000 \
    net.ipv4.icmp_msgs_burst=100000 net.ipv4.icmp_errors_use_inbound_ifaddr=1 \
    net.ipv4.icmp_echo_ignore_all=0
}

# IPv6 on, addresses usable at once (no duplicate address detection), and the
# ICMPv6 rate limit at $2 ms (0: none).
ipv6_sysctls() {
  sysctls "$1" net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 \
    net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
    net.ipv6.conf.all.accept_ra=0 net.ipv6.conf.default.accept_ra=0 \
    "net.ipv6.icmp.ratelimit=$2" net.ipv6.icmp.echo_ignore_all=0
}

# Joins `east` of namespace $1 to `west` of namespace $2 as link $3.
join_link() {
  local left=$1 right=$2 i=$3
  ip link add east netns "$left" type veth peer name west netns "$right"
  ip -n "$left" addr add "10.77.$i.1/24" dev east
  ip -n "$right" addr add "10.77.$i.2/24" dev west
  ip -n "$left" addr add "$NET6:$i::1/64" dev east nodad
  ip -n "$right" addr add "$NET6:$i::2/64" dev west nodad
  ip -n "$left" link set east up
  ip -n "$right" link set west up
}

nft_in() { local ns=$1; in_ns "$ns" nft -f -; }

# Router $1 sends at most $2 time-exceeded a second.
ratelimit_router() {
  nft_in "$1" <<EOF
table ip halvoro_lab_ratelimit {
  chain output {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded limit rate $2/second burst 1 packets accept
    icmp type time-exceeded drop
  }
}
table ip6 halvoro_lab_ratelimit {
  chain output {
    type filter hook output priority 0; policy accept;
    icmpv6 type time-exceeded limit rate $2/second burst 1 packets accept
    icmpv6 type time-exceeded drop
  }
}
EOF
}

# A link from router $1 (K-1) to router $2 (K+1) past router K ($3).
join_bypass() {
  local left=$1 right=$2 k=$3
  ip link add bypass netns "$left" type veth peer name bypass netns "$right"
  ip -n "$left" addr add "10.79.$k.1/24" dev bypass
  ip -n "$right" addr add "10.79.$k.2/24" dev bypass
  ip -n "$left" link set bypass up
  ip -n "$right" link set bypass up
}

silence_router() {
  nft_in "$1" <<'EOF'
table ip halvoro_lab_silent {
  chain output {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded drop
  }
}
table ip6 halvoro_lab_silent {
  chain output {
    type filter hook output priority 0; policy accept;
    icmpv6 type time-exceeded drop
  }
}
EOF
}

# Router $1 forwards no echo request, of either family.
firewall_router() {
  nft_in "$1" <<'EOF'
table inet halvoro_lab_firewall {
  chain forward {
    type filter hook forward priority 0; policy accept;
    icmp type echo-request drop
    icmpv6 type echo-request drop
  }
}
EOF
}

# The destination $1 answers no echo request and serves TCP port
# $TCP_OPEN_PORT on its addresses $2 and $3 (a dnsmasq of its own, pid in $4).
firewall_destination() {
  local ns=$1 address=$2 address6=$3 pidfile=$4
  nft_in "$ns" <<'EOF'
table inet halvoro_lab_firewall {
  chain input {
    type filter hook input priority 0; policy accept;
    icmp type echo-request drop
    icmpv6 type echo-request drop
  }
}
EOF
  in_ns "$ns" "$DNSMASQ" --no-resolv --no-hosts --no-poll --local=/#/ --port="$TCP_OPEN_PORT" \
    --listen-address="$address" --listen-address="$address6" --bind-interfaces \
    --user=nobody --group=nogroup --pid-file="$pidfile" --log-facility=/dev/null
}

# The destination answers echo requests to $2 twice: the copy goes straight to
# the last router, $3.
duplicate_replies() {
  local ns=$1 address=$2 gateway=$3
  ip -n "$ns" addr add "$address/32" dev lo
  nft_in "$ns" <<EOF
table ip halvoro_lab_duplicate {
  chain output {
    type filter hook output priority 0; policy accept;
    ip saddr $address icmp type echo-reply dup to $gateway device "west"
  }
}
EOF
}

make_lossy() {
  local ns=$1 pct=$2
  nft_in "$ns" <<EOF
table ip halvoro_lab_lossy {
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "west" numgen random mod 100 < $pct drop
  }
}
table ip6 halvoro_lab_lossy {
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "west" numgen random mod 100 < $pct drop
  }
}
EOF
}

# Router K (namespace $1) balances per flow between router K+1 and its twin
# ($2), whose branches meet again at router K+2 ($3); see the head of this file.
balance_routers() {
  local balancer=$1 twin=$2 merge=$3 k=$4
  local near=$((k + 1)) far=$((k + 2)) j batch=""
  ip link add eastb netns "$balancer" type veth peer name west netns "$twin"
  ip link add east netns "$twin" type veth peer name westb netns "$merge"
  ip -n "$balancer" addr add "10.78.$near.1/24" dev eastb
  ip -n "$twin" addr add "10.78.$near.2/24" dev west
  ip -n "$twin" addr add "10.78.$far.1/24" dev east
  ip -n "$merge" addr add "10.78.$far.2/24" dev westb
  ip -n "$balancer" addr add "$NET6:a$near::1/64" dev eastb nodad
  ip -n "$twin" addr add "$NET6:a$near::2/64" dev west nodad
  ip -n "$twin" addr add "$NET6:a$far::1/64" dev east nodad
  ip -n "$merge" addr add "$NET6:a$far::2/64" dev westb nodad
  ip -n "$balancer" link set eastb up
  ip -n "$twin" link set west up
  ip -n "$twin" link set east up
  ip -n "$merge" link set westb up

  # The twin routes as router K+1 does, over its own links.
  sysctls "$twin" net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 \
    net.ipv6.conf.all.forwarding=1
  for ((j = 1; j <= k; j++)); do
    batch+="route add 10.77.$j.0/24 via 10.78.$near.1"$'\n'
    batch+="route add $NET6:$j::/64 via $NET6:a$near::1"$'\n'
  done
  batch+="route add 10.77.0.0/16 via 10.78.$far.2"$'\n'
  batch+="route add $NET6::/48 via $NET6:a$far::2"$'\n'
  ip -n "$twin" -batch - <<<"$batch"

  # Marked requests take the twin's branch.
  ip -n "$balancer" rule add fwmark 1 lookup 100 priority 100
  ip -n "$balancer" route add 10.77.0.0/16 via "10.78.$near.2" table 100
  ip -n "$balancer" -6 rule add fwmark 1 lookup 100 priority 100
  ip -n "$balancer" -6 route add "$NET6::/48" via "$NET6:a$near::2" table 100
  nft_in "$balancer" <<'EOF'
table ip halvoro_lab_balance {
  chain prerouting {
    type filter hook prerouting priority mangle; policy accept;
    iifname "west" icmp type echo-request icmp checksum & 1 == 1 meta mark set 1
    iifname "west" meta l4proto { udp, tcp } th sport & 2 == 2 meta mark set 1
  }
}
table ip6 halvoro_lab_balance {
  chain prerouting {
    type filter hook prerouting priority mangle; policy accept;
    iifname "west" icmpv6 type echo-request icmpv6 checksum & 1 == 1 meta mark set 1
    iifname "west" icmpv6 type echo-request ip6 flowlabel & 1 == 1 meta mark set meta mark xor 1
    iifname "west" meta l4proto { udp, tcp } th sport & 2 == 2 meta mark set 1
  }
}
EOF
}

write_netns_etc() {
  local dir="/etc/netns/$1"
  mkdir -p "$dir"
  printf 'nameserver 127.0.0.1\noptions timeout:2 attempts:2\n' >"$dir/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$dir/hosts"
  if [[ -f /etc/nsswitch.conf ]]; then
    sed -e 's/^hosts:.*/hosts:          files dns/' /etc/nsswitch.conf >"$dir/nsswitch.conf"
  else
    printf 'hosts:          files dns\n' >"$dir/nsswitch.conf"
  fi
  grep -q '^hosts:' "$dir/nsswitch.conf" || printf 'hosts:          files dns\n' >>"$dir/nsswitch.conf"
}

# The 32 hexadecimal digits of an IPv6 address, last first, dot-separated: the
# labels of its reverse name.
nibbles() {
  local address=$1 head tail i hex="" out=""
  local -a h=() t=() groups=()
  if [[ $address == *::* ]]; then head=${address%%::*} tail=${address#*::}; else head=$address tail=""; fi
  [[ -z $head ]] || IFS=: read -ra h <<<"$head"
  [[ -z $tail ]] || IFS=: read -ra t <<<"$tail"
  groups=("${h[@]}")
  for ((i = ${#h[@]} + ${#t[@]}; i < 8; i++)); do groups+=(0); done
  groups+=("${t[@]}")
  for i in "${groups[@]}"; do hex+=$(printf '%04x' "0x$i"); done
  for ((i = 31; i >= 0; i--)); do out+="${hex:i:1}."; done
  echo "${out%.}"
}

origin4_name() { local a b c d; IFS=. read -r a b c d <<<"$1"; echo "$d.$c.$b.$a.origin.$AS_ZONE"; }
origin6_name() { echo "$(nibbles "$1").origin6.$AS_ZONE"; }

# The lab's IP-to-AS zone, as lines of a dnsmasq configuration file (whose
# quoted strings keep their commas and read \e as ESC).
as_records() {
  local routers=$1 timeout=$2 malformed=$3 k asn
  local date=2026-12-01
  for ((k = 1; k <= routers; k++)); do
    asn=$((AS_BASE + k))
    if ((k == timeout)); then
      echo "server=/$(origin4_name "10.77.$k.2")/$AS_SILENT_SERVER"
      echo "server=/$(origin6_name "$NET6:$k::2")/$AS_SILENT_SERVER"
    elif ((k == malformed)); then
      echo "txt-record=$(origin4_name "10.77.$k.2"),\"\\e[2J\\e[31m$asn | 10.77.$k.0/99 | ZZ | lab\""
      echo "txt-record=$(origin6_name "$NET6:$k::2"),\"\\e]0;owned\\e\\\\$asn | $NET6:$k::/129\""
    else
      echo "txt-record=$(origin4_name "10.77.$k.2"),\"$asn | 10.77.$k.0/24 | ZZ | lab | $date\""
      echo "txt-record=$(origin6_name "$NET6:$k::2"),\"$asn | $NET6:$k::/64 | ZZ | lab | $date\""
    fi
    echo "txt-record=AS$asn.$AS_ZONE,\"$asn | ZZ | lab | $date | LAB-R$k, ZZ\""
  done
  local d=$((routers + 1)) first=${AS_DEST%% *} address
  for address in "10.77.$d.2" "$DUPLICATE_ADDR"; do
    echo "txt-record=$(origin4_name "$address"),\"$AS_DEST | ${address%.*}.0/24 | ZZ | lab | $date\""
  done
  for address in "$NET6:$d::2" "$NET6:$d::6"; do
    echo "txt-record=$(origin6_name "$address"),\"$AS_DEST | $NET6:$d::/64 | ZZ | lab | $date\""
  done
  echo "txt-record=AS$first.$AS_ZONE,\"$first | ZZ | lab | $date | LAB-DEST, ZZ\""
}

# Questions that dnsmasq forwards to the silent server vanish on their way in
# (dropped on the way out, their sending would fail, and dnsmasq would say so).
silence_as_server() {
  nft_in "$1" <<EOF
table ip halvoro_lab_as_silent {
  chain input {
    type filter hook input priority 0; policy accept;
    ip daddr $AS_SILENT_SERVER drop
  }
}
EOF
}

start_dnsmasq() {
  local name=$1 routers=$2 noname6=$3 as_timeout=$4 as_malformed=$5 ns
  ns=$(client_ns "$name")
  local conf="$STATE_DIR/$name.dnsmasq.conf"
  as_records "$routers" "$as_timeout" "$as_malformed" >"$conf"
  local args=(--conf-file="$conf" --no-resolv --no-hosts --no-poll --no-negcache
    --listen-address=127.0.0.1 --bind-interfaces --port=53
    --user=nobody --group=nogroup
    --pid-file="$STATE_DIR/$name.dnsmasq.pid"
    --log-facility="$STATE_DIR/$name.dnsmasq.log"
    # Answer only from the records below; NXDOMAIN for everything else,
    # forward and reverse, and never ask anyone.
    --local=/#/
    --host-record="client.$DOMAIN,10.77.1.1,$NET6:1::1"
    --host-record="dest.$DOMAIN,10.77.$((routers + 1)).2,$NET6:$((routers + 1))::2"
    --host-record="$V6ONLY_NAME,$NET6:$((routers + 1))::6"
    # An international name (bücher.) in its IDNA form, for the destination.
    --cname="xn--bcher-kva.$DOMAIN,dest.$DOMAIN")
  local k
  for ((k = 1; k <= routers; k++)); do
    if ((k == noname6)); then
      args+=(--host-record="r$k.$DOMAIN,10.77.$k.2")
    else
      args+=(--host-record="r$k.$DOMAIN,10.77.$k.2,$NET6:$k::2")
    fi
  done
  in_ns "$ns" "$DNSMASQ" "${args[@]}"
}

# The pid in a pid file, when it names a running dnsmasq.
dnsmasq_pid() {
  local file="$STATE_DIR/$1.dnsmasq.pid" pid
  [[ -f $file ]] || return 0
  pid=$(<"$file")
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == dnsmasq ]] && echo "$pid"
  return 0
}

cmd_down() {
  local name=$1 pid ns
  check_name "$name"
  pid=$(dnsmasq_pid "$name.listener")
  [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
  pid=$(dnsmasq_pid "$name")
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    # Gone, or a zombie waiting for whoever reaps it.
    local state
    for _ in $(seq 100); do
      state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || true)
      [[ -n $state && $state != Z ]] || break
      sleep 0.05
    done
  fi
  while read -r ns _; do
    if [[ $ns == "$name-c" || $ns == "$name-d" || $ns == "$name-t" || $ns =~ ^$name-r[0-9]+$ ]]; then
      ip netns del "$ns" 2>/dev/null || true
    fi
  done < <(ip netns list 2>/dev/null)
  rm -rf "/etc/netns/$(client_ns "$name")"
  rm -f "$STATE_DIR/$name.listener.dnsmasq.pid"
  rm -f "$STATE_DIR/$name.env" "$STATE_DIR/$name.dnsmasq.pid" "$STATE_DIR/$name.dnsmasq.log" \
    "$STATE_DIR/$name.dnsmasq.conf"
}

cmd_up() {
  local name=$1; shift
  check_name "$name"
  local routers=5 silent="" lossy="" unreachable="" noname6="" ratelimit6=0 as_timeout="" as_malformed=""
  local ratelimit="" bypass="" balance="" firewall=""
  while (($#)); do
    case $1 in
      --routers) routers=${2:?}; shift 2 ;;
      --silent) silent=${silent:+$silent,}${2:?}; shift 2 ;;
      --lossy) lossy=${2:?}; shift 2 ;;
      --unreachable) unreachable=${2:?}; shift 2 ;;
      --noname6) noname6=${2:?}; shift 2 ;;
      --icmp6-ratelimit) ratelimit6=${2:?}; shift 2 ;;
      --as-timeout) as_timeout=${2:?}; shift 2 ;;
      --as-malformed) as_malformed=${2:?}; shift 2 ;;
      --icmp-ratelimit) ratelimit=${2:?}; shift 2 ;;
      --bypass) bypass=${2:?}; shift 2 ;;
      --balance) balance=${2:?}; shift 2 ;;
      --firewall) firewall=${2:?}; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [[ $routers =~ ^[0-9]+$ ]] && ((routers >= 1 && routers <= 200)) ||
    die "--routers must be 1 to 200"
  [[ -n $unreachable ]] || unreachable=$(((routers + 1) / 2))
  local k
  for k in ${silent//,/ } $unreachable ${lossy%%:*} $noname6 $as_timeout $as_malformed ${ratelimit%%:*} $firewall; do
    [[ $k =~ ^[0-9]+$ ]] && ((k >= 1 && k <= routers)) || die "no router $k in a lab of $routers"
  done
  if [[ -n $lossy ]]; then
    [[ $lossy =~ ^[0-9]+:[0-9]+$ ]] && ((${lossy#*:} <= 100)) || die "--lossy takes K:PCT"
  fi
  [[ $ratelimit6 =~ ^[0-9]+$ ]] || die "--icmp6-ratelimit takes milliseconds"
  if [[ -n $ratelimit ]]; then
    [[ $ratelimit =~ ^[0-9]+:[1-9][0-9]*$ ]] || die "--icmp-ratelimit takes K:PER_SECOND"
  fi
  if [[ -n $bypass ]]; then
    [[ $bypass =~ ^[0-9]+$ ]] && ((bypass >= 2 && bypass < routers)) || die "--bypass takes K from 2 to $((routers - 1))"
  fi
  if [[ -n $balance ]]; then
    [[ $balance =~ ^[0-9]+$ ]] && ((balance >= 1 && balance + 2 <= routers)) ||
      die "--balance K needs routers K+1 and K+2 in a lab of $routers"
  fi
  require_usable

  cmd_down "$name"
  mkdir -p "$STATE_DIR"
  trap 'cmd_down "$name"' ERR

  local client dest
  client=$(client_ns "$name")
  dest=$(dest_ns "$name")
  local all=("$client")
  for ((k = 1; k <= routers; k++)); do all+=("$(router_ns "$name" "$k")"); done
  all+=("$dest")

  local ns
  for ns in "${all[@]}"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    icmp_sysctls "$ns"
    ipv6_sysctls "$ns" "$ratelimit6"
  done
  for ((k = 1; k <= routers + 1; k++)); do
    join_link "${all[k - 1]}" "${all[k]}" "$k"
  done

  ip -n "$client" route add default via 10.77.1.2
  ip -n "$dest" route add default via "10.77.$((routers + 1)).1"
  ip -n "$client" -6 route add default via "$NET6:1::2"
  ip -n "$dest" -6 route add default via "$NET6:$((routers + 1))::1"
  ip -n "$dest" addr add "$NET6:$((routers + 1))::6/64" dev west nodad
  local j batch
  for ((k = 1; k <= routers; k++)); do
    ns=${all[k]}
    sysctls "$ns" net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 \
      net.ipv6.conf.all.forwarding=1
    batch=""
    for ((j = 1; j < k; j++)); do
      batch+="route add 10.77.$j.0/24 via 10.77.$k.1"$'\n'
      batch+="route add $NET6:$j::/64 via $NET6:$k::1"$'\n'
    done
    # The same for IPv6; east of the last router lies only the destination's link.
    if ((k < routers)); then
      batch+="route add $NET6::/48 via $NET6:$((k + 1))::2"$'\n'
    fi
    if ((k == unreachable)); then
      batch+="route add unreachable $NET6:ff::/64"$'\n'
    fi
    # Everything else of the lab lies east, except in the last router, which
    # has no route for the rest of 10.77.0.0/16.
    if ((k < routers)); then
      batch+="route add 10.77.0.0/16 via 10.77.$((k + 1)).2"$'\n'
    else
      batch+="route add $DUPLICATE_ADDR/32 via 10.77.$((k + 1)).2"$'\n'
    fi
    if ((k == unreachable)); then
      batch+="route add unreachable 10.77.255.0/24"$'\n'
    fi
    [[ -z $batch ]] || ip -n "$ns" -batch - <<<"$batch"
  done
  duplicate_replies "$dest" "$DUPLICATE_ADDR" "10.77.$((routers + 1)).1"
  for k in ${silent//,/ }; do silence_router "${all[k]}"; done
  [[ -z $lossy ]] || make_lossy "${all[${lossy%%:*}]}" "${lossy#*:}"
  [[ -z $ratelimit ]] || ratelimit_router "${all[${ratelimit%%:*}]}" "${ratelimit#*:}"
  if [[ -n $firewall ]]; then
    firewall_router "${all[firewall]}"
    firewall_destination "$dest" "10.77.$((routers + 1)).2" "$NET6:$((routers + 1))::2" \
      "$STATE_DIR/$name.listener.dnsmasq.pid"
  fi
  [[ -z $bypass ]] || join_bypass "${all[bypass - 1]}" "${all[bypass + 1]}" "$bypass"
  if [[ -n $balance ]]; then
    local twin="$name-t"
    ip netns add "$twin"
    ip -n "$twin" link set lo up
    icmp_sysctls "$twin"
    ipv6_sysctls "$twin" "$ratelimit6"
    balance_routers "${all[balance]}" "$twin" "${all[balance + 2]}" "$balance"
  fi

  sysctls "$client" "net.ipv4.ping_group_range=$PING_GID $PING_GID"
  write_netns_etc "$client"
  silence_as_server "$client"
  start_dnsmasq "$name" "$routers" "$noname6" "$as_timeout" "$as_malformed"

  {
    echo "LAB_NAME=$name"
    echo "LAB_CLIENT_NS=$client"
    echo "LAB_DEST_NS=$dest"
    echo "LAB_ROUTERS=$routers"
    for ((k = 1; k <= routers; k++)); do
      echo "LAB_ROUTER_$k=10.77.$k.2"
      echo "LAB_ROUTER_NAME_$k=r$k.$DOMAIN"
    done
    echo "LAB_CLIENT=10.77.1.1"
    echo "LAB_CLIENT_NAME=client.$DOMAIN"
    echo "LAB_DEST=10.77.$((routers + 1)).2"
    echo "LAB_DEST_NAME=dest.$DOMAIN"
    echo "LAB_DOMAIN=$DOMAIN"
    echo "LAB_DNS=127.0.0.1"
    echo "LAB_NOREVERSE_ADDR=10.77.2.1"
    echo "LAB_NXNAME=nosuch.$DOMAIN"
    echo "LAB_SILENT=$silent"
    echo "LAB_LOSSY=$lossy"
    echo "LAB_UNREACHABLE_ROUTER=$unreachable"
    echo "LAB_UNREACHABLE_ADDR=10.77.255.1"
    echo "LAB_NOROUTE_ROUTER=$routers"
    echo "LAB_NOROUTE_ADDR=10.77.254.1"
    echo "LAB_DUPLICATE_ADDR=$DUPLICATE_ADDR"
    echo "LAB_PING_GID=$PING_GID"
    echo "LAB_REFUSED_GID=$REFUSED_GID"
    echo "LAB_UNPRIVILEGED_UID=$UNPRIVILEGED_UID"
    echo "LAB_CLIENT6=$NET6:1::1"
    for ((k = 1; k <= routers; k++)); do
      echo "LAB_ROUTER6_$k=$NET6:$k::2"
    done
    echo "LAB_DEST6=$NET6:$((routers + 1))::2"
    echo "LAB_NOREVERSE_ADDR6=$NET6:2::1"
    echo "LAB_NONAME6_ROUTER=$noname6"
    echo "LAB_UNREACHABLE6_ADDR=$NET6:ff::1"
    echo "LAB_NOROUTE6_ADDR=$NET6:fe::1"
    echo "LAB_V6ONLY_NAME=$V6ONLY_NAME"
    echo "LAB_V6ONLY_ADDR=$NET6:$((routers + 1))::6"
    echo "LAB_ICMP6_RATELIMIT=$ratelimit6"
    echo "LAB_AS_ZONE=$AS_ZONE"
    for ((k = 1; k <= routers; k++)); do
      echo "LAB_AS_$k=$((AS_BASE + k))"
      echo "LAB_AS_NAME_$k=LAB-R$k"
    done
    echo "LAB_AS_DEST=${AS_DEST%% *}"
    echo "LAB_AS_DEST_ALL=\"$AS_DEST\""
    echo "LAB_AS_DEST_NAME=LAB-DEST"
    echo "LAB_AS_TIMEOUT_ROUTER=$as_timeout"
    echo "LAB_AS_MALFORMED_ROUTER=$as_malformed"
    echo "LAB_RATELIMIT=$ratelimit"
    echo "LAB_BYPASS=$bypass"
    echo "LAB_BYPASS_ADDR=${bypass:+10.79.$bypass.2}"
    echo "LAB_BALANCER=$balance"
    echo "LAB_FIREWALL=$firewall"
    echo "LAB_TCP_OPEN_PORT=$TCP_OPEN_PORT"
    echo "LAB_TCP_CLOSED_PORT=$TCP_CLOSED_PORT"
    echo "LAB_UDP_PORT=$UDP_PORT"
    if [[ -n $balance ]]; then
      echo "LAB_TWIN=10.78.$((balance + 1)).2"
      echo "LAB_TWIN6=$NET6:a$((balance + 1))::2"
      echo "LAB_MERGE_TWIN=10.78.$((balance + 2)).2"
      echo "LAB_MERGE_TWIN6=$NET6:a$((balance + 2))::2"
    else
      printf 'LAB_TWIN=\nLAB_TWIN6=\nLAB_MERGE_TWIN=\nLAB_MERGE_TWIN6=\n'
    fi
  } >"$(env_file "$name").tmp"
  mv "$(env_file "$name").tmp" "$(env_file "$name")"
  trap - ERR
  env_file "$name"
}

# Loads the facts of a running lab into this shell's environment.
load_env() {
  local name=$1 file
  check_name "$name"
  require_usable
  file=$(env_file "$name")
  [[ -f $file ]] || skip "lab '$name' is not up (no $file): its set-up did not run or was skipped"
  set -a
  # shellcheck disable=SC1090
  . "$file"
  set +a
}

cmd_reroute() {
  local name=$1 how=${2:-}
  load_env "$name"
  [[ -n $LAB_BYPASS ]] || die "lab '$name' has no bypass (up it with --bypass K)"
  local before
  before=$(router_ns "$name" $((LAB_BYPASS - 1)))
  case $how in
    "") ip -n "$before" route replace 10.77.0.0/16 via "10.79.$LAB_BYPASS.2" dev bypass ;;
    back) ip -n "$before" route replace 10.77.0.0/16 via "10.77.$LAB_BYPASS.2" dev east ;;
    *) die "reroute takes NAME [back]" ;;
  esac
}

cmd_exec() {
  local name=$1; shift
  (($#)) || die "exec needs a command"
  load_env "$name"
  exec ip netns exec "$LAB_CLIENT_NS" "$@"
}

cmd_unprivileged() {
  local name=$1 mode=${2:-}; shift 2 || die "unprivileged needs admitted|refused and a command"
  (($#)) || die "unprivileged needs a command"
  load_env "$name"
  local gid
  case $mode in
    admitted) gid=$LAB_PING_GID ;;
    refused) gid=$LAB_REFUSED_GID ;;
    *) die "unprivileged takes admitted or refused, not '$mode'" ;;
  esac
  export LAB_UNPRIVILEGED_MODE=$mode
  # A checkout under a folder closed to other users (root's home, for one)
  # holds programs that this user cannot run: that is the machine, not a fault.
  local program
  program=$(command -v "$1") || die "no command $1"
  setpriv --reuid="$LAB_UNPRIVILEGED_UID" --regid="$gid" --clear-groups test -r "$program" -a -x "$program" ||
    skip "uid $LAB_UNPRIVILEGED_UID cannot run $program: a folder on its way is closed to other users (put the checkout where every user may enter)"
  exec ip netns exec "$LAB_CLIENT_NS" setpriv --reuid="$LAB_UNPRIVILEGED_UID" --regid="$gid" \
    --clear-groups --inh-caps=-all --ambient-caps=-all --bounding-set=-all --no-new-privs "$@"
}

main() {
  local cmd=${1:-}
  shift || true
  case $cmd in
    up) (($#)) || die "up needs a NAME"; cmd_up "$@" ;;
    down)
      (($# == 1)) || die "down needs a NAME"
      [[ $(id -u) == 0 ]] || skip "not root (network namespaces need root)"
      cmd_down "$1" ;;
    exec) (($# >= 1)) || die "exec needs a NAME"; cmd_exec "$@" ;;
    reroute) (($# >= 1)) || die "reroute needs a NAME"; cmd_reroute "$@" ;;
    unprivileged) (($# >= 1)) || die "unprivileged needs a NAME"; cmd_unprivileged "$@" ;;
    env) (($# == 1)) || die "env needs a NAME"; check_name "$1"; cat "$(env_file "$1")" ;;
    check) require_usable ;;
    *) sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
}

main "$@"
