#!/usr/bin/env bash
# Installs what is needed, builds, and shows vyxd and vyxcli at work on the simulated switch of
# the stand-in libraries. Everything runs in private namespaces (scripts/sandbox.sh): the ports,
# the channel file, the socket, the ready file and the pcap files vanish when the demo ends.
# Debian, as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "demo.sh: run as root (it installs packages and makes network namespaces)" >&2
  exit 1
fi
"$top/scripts/install-deps.sh"
echo "== building into $top/build"
"$top/scripts/build.sh" "$top/build"
exec "$top/scripts/sandbox.sh" bash "$top/scripts/demo/run.sh" "$top/build"
