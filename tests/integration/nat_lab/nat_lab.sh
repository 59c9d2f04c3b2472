#!/usr/bin/env bash
# A NAT made of three network namespaces joined by veth pairs:
#
#   PREFIX-cli 10.77.1.2  ->  PREFIX-rtr 10.77.1.1 | 198.18.0.1 (MASQUERADE)  ->  PREFIX-srv 198.18.0.2, 198.18.0.3
#
# "cone" masquerades keeping the source port where it can, as Linux does; "symmetric" adds
# --random-fully, so every destination gets a mapping of its own. Like a home router, the router
# drops what arrives from outside unasked: a datagram that reached the router before the client's
# first one towards that peer would otherwise leave a connection-tracking entry that takes the
# client's port, and the client's own datagram would then be mapped to another port.
# Needs root, ip and iptables.
#
# "roam" is no NAT but a laptop with two networks (say wired and Wi-Fi) to one server:
#
#   PREFIX-cli 10.77.1.2 (PREFIX-c1)  ->  PREFIX-srv 10.77.1.1 (PREFIX-s1)
#   PREFIX-cli 10.77.2.2 (PREFIX-c2)  ->  PREFIX-srv 10.77.2.1 (PREFIX-s2)    the server: 198.18.0.2
#
# with the client's default route through c1. A test changes the client's addresses and routes
# (NatLab::Ip) and the client follows; the server answers on either network.
#
#   nat_lab.sh up PREFIX cone|symmetric|roam
#   nat_lab.sh down PREFIX
set -euo pipefail

command=${1:?up or down}
prefix=${2:?namespace prefix}

down() {
  for ns in "$prefix-cli" "$prefix-rtr" "$prefix-srv"; do
    ip netns del "$ns" 2>/dev/null || true
  done
}

case "$command" in
up)
  mode=${3:?cone, symmetric or roam}
  down
  trap down ERR
  if [ "$mode" = roam ]; then
    for ns in cli srv; do
      ip netns add "$prefix-$ns"
      ip -n "$prefix-$ns" link set lo up
    done
    for n in 1 2; do
      ip link add "$prefix-c$n" type veth peer name "$prefix-s$n"
      ip link set "$prefix-c$n" netns "$prefix-cli"
      ip link set "$prefix-s$n" netns "$prefix-srv"
      ip -n "$prefix-cli" addr add "10.77.$n.2/24" dev "$prefix-c$n"
      ip -n "$prefix-srv" addr add "10.77.$n.1/24" dev "$prefix-s$n"
      ip -n "$prefix-cli" link set "$prefix-c$n" up
      ip -n "$prefix-srv" link set "$prefix-s$n" up
    done
    ip -n "$prefix-srv" addr add 198.18.0.2/32 dev lo
    ip -n "$prefix-cli" route add default via 10.77.1.1
    exit 0
  fi
  for ns in cli rtr srv; do
    ip netns add "$prefix-$ns"
    ip -n "$prefix-$ns" link set lo up
  done
  ip link add "$prefix-c0" type veth peer name "$prefix-c1"
  ip link set "$prefix-c0" netns "$prefix-cli"
  ip link set "$prefix-c1" netns "$prefix-rtr"
  ip link add "$prefix-s0" type veth peer name "$prefix-s1"
  ip link set "$prefix-s0" netns "$prefix-srv"
  ip link set "$prefix-s1" netns "$prefix-rtr"

  ip -n "$prefix-cli" addr add 10.77.1.2/24 dev "$prefix-c0"
  ip -n "$prefix-cli" link set "$prefix-c0" up
  ip -n "$prefix-cli" route add default via 10.77.1.1

  ip -n "$prefix-rtr" addr add 10.77.1.1/24 dev "$prefix-c1"
  ip -n "$prefix-rtr" addr add 198.18.0.1/24 dev "$prefix-s1"
  ip -n "$prefix-rtr" link set "$prefix-c1" up
  ip -n "$prefix-rtr" link set "$prefix-s1" up
  ip netns exec "$prefix-rtr" sysctl -qw net.ipv4.ip_forward=1

  ip -n "$prefix-srv" addr add 198.18.0.2/24 dev "$prefix-s0"
  ip -n "$prefix-srv" addr add 198.18.0.3/24 dev "$prefix-s0"
  ip -n "$prefix-srv" link set "$prefix-s0" up

  random=()
  if [ "$mode" = symmetric ]; then random=(--random-fully); fi
  ip netns exec "$prefix-rtr" iptables -t nat -A POSTROUTING -o "$prefix-s1" -j MASQUERADE "${random[@]}"
  for chain in INPUT FORWARD; do
    ip netns exec "$prefix-rtr" iptables -A "$chain" -i "$prefix-s1" -m conntrack --ctstate NEW -j DROP
  done
  ;;
down)
  down
  ;;
*)
  echo "usage: $0 up PREFIX cone|symmetric|roam | down PREFIX" >&2
  exit 2
  ;;
esac
