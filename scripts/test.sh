#!/usr/bin/env bash
# Installs what is missing, builds the default and the sanitizer configuration
# plus the Windows cross build of the core, runs every test suite, and runs
# each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# The soak runs in the default build; under the sanitizers it would only
# repeat the same paths more slowly.
ctest --preset asan -j "$jobs" -LE soak

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
echo "Windows cross build: OK"

# FUZZ_SECONDS per target (default 30).
scripts/fuzz.sh
