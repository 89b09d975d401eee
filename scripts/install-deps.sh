#!/usr/bin/env bash
# Installs what building, running and testing need (Debian, as root).
set -euo pipefail
packages=(
  build-essential g++ cmake ninja-build pkg-config
  libpcap-dev libjsoncpp-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 ethtool tshark util-linux procps kmod
  # the clang build and the fuzz targets: libFuzzer and the sanitizers' runtimes, and
  # llvm-symbolizer for readable stack traces
  clang libclang-rt-dev llvm
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections || true
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
