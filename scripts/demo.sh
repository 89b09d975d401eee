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
# Only the two programs and the stand-in libraries they load: the demo runs nothing else of the
# build (the tests, fuzz replays and benchmarks are built by scripts/test.sh).
build=$top/build
log=$build/demo-build.log
mkdir -p "$build"
echo "== building vyxd and vyxcli into $build (log: $log)"
if ! "$top/scripts/build.sh" "$build" --target vyxd --target vyxcli >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "demo.sh: the build failed; its whole output is in $log" >&2
  exit 1
fi
exec "$top/scripts/sandbox.sh" bash "$top/scripts/demo/run.sh" "$build"
