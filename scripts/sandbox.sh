#!/usr/bin/env bash
# Runs a command in a private network namespace (loopback up, no other port) and a
# private mount namespace with tmpfs over /tmp, /run and /var/log and an overlay over
# /etc, so tests can make /etc/vyxorant, /tmp/vyxd_ready or /var/run/vyx/vyx.sock
# without touching the host. Needs root.
set -euo pipefail
if [ "${VYX_SANDBOXED:-}" = 1 ]; then
  exec "$@"
fi
ns="vyxt-$$-$RANDOM"
ip netns add "$ns"
trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
ip netns exec "$ns" ip link set lo up
set +e
ip netns exec "$ns" env VYX_NETNS="$ns" unshare --mount --propagation private \
  bash "$(dirname "$0")/sandbox-mounts.sh" "$@"
rc=$?
set -e
# ports the command made in the namespace vanish with it
exit $rc
