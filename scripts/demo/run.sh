#!/usr/bin/env bash
# The demo itself, run by demo.sh inside scripts/sandbox.sh: private network namespace with the
# ports swp1..swp4, private /tmp, /run and /var/log, and /etc under an overlay.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
vyxd=$build/daemon/src/vyxd
vyxcli=$build/client/vyxcli
if [ "${VYX_SANDBOXED:-}" != 1 ]; then
  echo "run.sh: start the demo with scripts/demo.sh" >&2
  exit 1
fi

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

# Ports: each swpN is one end of a veth pair; the other end stands for the link partner.
for n in 1 2 3 4; do
  ip link add "swp$n" type veth peer name "veth$n"
  ip link set "veth$n" up
  ip link set "swp$n" up
done

# The sample drops name ports by interface index, which the kernel assigns here.
feed() {
  sed -e "s/@SWP1@/$(cat /sys/class/net/swp1/ifindex)/g" -e "s/@SWP2@/$(cat /sys/class/net/swp2/ifindex)/g" \
      -e "s/@SWP3@/$(cat /sys/class/net/swp3/ifindex)/g" -e "s/@SWP4@/$(cat /sys/class/net/swp4/ifindex)/g" "$1"
}

# Appends each line of stdin to the file with one write of its own, as the stand-in's writers do
# while the daemon pulls (platform/vyx/README.md, "Writing the feed").
append_lines() {
  while IFS= read -r line; do
    printf '%s\n' "$line" | dd of="$1" oflag=append conv=notrunc iflag=fullblock bs=16M status=none
  done
}

mkdir -p /etc/vyxorant /var/run/vyx/sim /var/run/vyx/qzsim /var/log/brevalon/vyx
cp "$here/vyxorant.json" /etc/vyxorant/vyxorant.json
cp "$here/switch.json" /var/run/vyx/qzsim/switch.json
# no pull runs yet: the first drops may be written at once
feed "$here/drops.jsonl.in" > /var/run/vyx/sim/drops.jsonl

step "starting vyxd (ASIC revision 3: buffer channel and SDK telemetry)"
KZR_REVISION=3 "$vyxd" &
daemon=$!
trap 'kill -TERM $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e /tmp/vyxd_ready ] && break
  sleep 0.1
done
if [ ! -e /tmp/vyxd_ready ]; then
  # the trap ends the daemon, should it still run
  echo "run.sh: vyxd is not ready after 5 seconds (no /tmp/vyxd_ready); the demo stops" >&2
  exit 1
fi
echo "vyxd is running (pid $daemon), socket /var/run/vyx/vyx.sock, ready file /tmp/vyxd_ready"

step "the channels"
show "$vyxcli" -g 1

step "raw pull: one row per dropped packet"
show "$vyxcli" -c l2

step "the ACL channel alone adds the rules that dropped the packets"
show "$vyxcli" -c acl

step "the buffer channel alone adds the queue figures"
show "$vyxcli" -c buffer

step "aggregated pull: one row per flow and reason"
show "$vyxcli" -c l3 -a

step "more drops arrive; a raw pull that also writes them into a pcap file (-m: plain Ethernet records)"
feed "$here/drops-later.jsonl.in" | append_lines /var/run/vyx/sim/drops.jsonl
reply=$("$vyxcli" -c l3 -p -m)
printf '$ %s -c l3 -p -m\n%s\n' "$vyxcli" "$reply"
file=$(printf '%s\n' "$reply" | sed -n 's/^PCAP file path : //p')
if command -v tshark >/dev/null && [ -n "$file" ]; then
  show tshark -r "$file" 2>/dev/null
fi

step "layer-1: the first pull reports every port"
show "$vyxcli" -c layer-1 -a
step "swp3 goes down; the next pull reports only what changed"
show ip link set swp3 down
show "$vyxcli" -c layer-1 -a

step "stopping vyxd"
kill -TERM "$daemon"
wait "$daemon" && echo "vyxd ended with status 0"
trap - EXIT
