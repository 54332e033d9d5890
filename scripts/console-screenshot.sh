#!/usr/bin/env bash
# Remakes docs/images/console.png: the operator console mid-download on eight
# simulated handsets at 921600, "Trace Debug" on, with the window's context
# menu (the About entry) drawn in. Runs on Qt's offscreen platform, so no
# display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target torvane-console-shot
QT_QPA_PLATFORM=offscreen build/default/console/torvane-console-shot docs/images/console.png --at 40
