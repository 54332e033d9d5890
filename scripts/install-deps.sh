#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# skipping the ones already there. Safe to run again; uses sudo when not root.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  srecord binutils
  g++-mingw-w64-x86-64
  wine wine64 unzip
  dpkg-dev file
  clang libclang-rt-14-dev
  qt6-base-dev libgl-dev xvfb xauth xdotool fonts-nanum
  libsqlite3-dev libpq-dev uuid-dev postgresql
  libmicrohttpd-dev libcpp-httplib-dev prometheus chromium
  qemu-system-x86 busybox-static cpio socat
  libsodium-dev
  ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
