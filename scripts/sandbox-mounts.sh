#!/usr/bin/env bash
# Second half of sandbox.sh, run inside the private mount namespace.
set -euo pipefail
mount -t tmpfs vyx-run /run
mkdir -p /run/.vyx-etc/upper /run/.vyx-etc/work /run/netns
mount -t overlay vyx-etc -o lowerdir=/etc,upperdir=/run/.vyx-etc/upper,workdir=/run/.vyx-etc/work /etc
mount -t tmpfs vyx-tmp /tmp
mkdir -p /var/log
mount -t tmpfs vyx-log /var/log
export VYX_SANDBOXED=1
exec "$@"
