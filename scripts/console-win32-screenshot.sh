#!/usr/bin/env bash
# Remakes docs/images/console-win32.png: the Win32 operator console of the
# Windows zip (torvane.exe) under Wine, in the middle of a download into
# eight simulated handsets, as its test drives it (scripts/wine-console-test.sh).
# Needs ImageMagick's import besides what the test needs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if ! command -v import >/dev/null; then
  echo "console-win32-screenshot: needs ImageMagick (import)" >&2
  exit 1
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target torvane-sim torvane-mkimage
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(nproc)" --target package
scripts/wine-console-test.sh --screenshot docs/images/console-win32.png
