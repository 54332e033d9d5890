#!/usr/bin/env bash
# Makes the Debian package of the default build and checks it without
# installing it: its dependencies were worked out, it holds the programs, the
# card library, the data files, the documents and the udev rule, and the
# unpacked programs run from their folder (the card library found beside
# them, the definition files read from there).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --build --preset default --target package >/dev/null
deb=$(ls build/default/torvane_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dpkg-deb --field "$deb" Depends | grep -q libc6
# The monitor's HTTP server, linked by torvane-cli and the console.
dpkg-deb --field "$deb" Depends | grep -q libmicrohttpd12 ||
  { echo "check-deb: $deb does not depend on libmicrohttpd12"; exit 1; }
# The signature library of the line recipes.
dpkg-deb --field "$deb" Depends | grep -q libsodium23 || { echo "check-deb: $deb does not depend on libsodium23"; exit 1; }
dpkg-deb --contents "$deb" >"$work/contents"
for path in usr/bin/torvane-cli usr/bin/torvane-sim usr/bin/torvane-mkimage \
            usr/lib/torvane/torvane-cli usr/lib/torvane/libTamarindll.so \
            usr/lib/torvane/platformTessel.def usr/lib/torvane/handsetModels.def \
            usr/lib/torvane/flashloader.s3 usr/lib/udev/rules.d/60-torvane.rules \
            usr/share/doc/torvane/README.md; do
  grep -q " \./$path\( ->.*\)\?$" "$work/contents" || { echo "check-deb: $path missing from $deb"; exit 1; }
done

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/torvane-cli" platforms >"$work/platforms"
grep -q Tessel_M1 "$work/platforms"
echo "check-deb: $(basename "$deb") holds what it should and its programs run"
