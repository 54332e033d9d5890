#!/usr/bin/env bash
# The main job on built-in samples: installs what is missing, builds, makes a
# sample firmware image and reads it for a sample platform with torvane-cli.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target torvane-cli torvane-mkimage

bin=build/default
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/tools/torvane-mkimage" "$work/sample.s3" --size 4194304 --seed 1
echo
echo "Platforms in the sample definition file:"
"$bin/cli/torvane-cli" platforms
echo
"$bin/cli/torvane-cli" image "$work/sample.s3" --platform Tessel_M1
