#!/usr/bin/env bash
# Installs what is missing, builds the default, the address/undefined and the
# thread sanitizer configuration plus the Windows cross build, runs every test
# suite (the Windows ones under Wine), checks the Debian package and the
# Windows zip, runs the CLI on real serial drivers in a virtual machine, and
# runs each fuzz target for a bounded time. Every build
# treats warnings as errors.
#
#   scripts/test.sh            everything, as the CI runs it
#   scripts/test.sh --quick    the default build and its tests only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2 ;;
esac

# Each stage's time, printed as it ends and again at the end.
times=()
stage_start=$SECONDS
stage_done() {
  times+=("$1: $((SECONDS - stage_start)) s")
  echo "stage ${times[-1]}"
  stage_start=$SECONDS
}

scripts/install-deps.sh
# The compiler cache's figures of this run alone (printed at the end).
ccache --zero-stats >/dev/null 2>&1 || true

# The job record tests' PostgreSQL server, for this run only.
source scripts/test-postgres.sh
stage_done "packages and the test database"

jobs=$(nproc)
# Most tests wait on the wire's bytes and time-outs rather than compute: two
# per core keep the cores busy (the timed waits of the pacing tests run
# alone all the same, RUN_SERIAL).
test_jobs=$((jobs * 2))

# Line tables only, as in the sanitizer builds: backtraces keep their file
# and line, and the compile takes about a quarter less than with full -g.
# -O1: the tests wait on the wire, not on the code, and a file compiles in
# about three quarters of its -O2 time (the benchmarks and the package you
# ship build with the preset's own flags).
cmake --preset default -DTORVANE_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$test_jobs"
if $quick; then
  stage_done "default build and tests"
  printf '%s\n' "${times[@]}"
  ccache --show-stats 2>/dev/null | grep -E '^(Cacheable calls|  Hits|  Misses)' || true
  exit 0
fi
scripts/check-deb.sh
stage_done "default build, tests and package"

# The default build's torvane-cli in a virtual machine, on the kernel's
# ftdi_sio and 8250 drivers against simulated handsets (unplug included);
# bounded: about a minute on two cores.
timeout 240 scripts/vm-serial.sh
stage_done "serial drivers in a virtual machine"

cmake --preset asan -DTORVANE_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
# The soak runs in the default build; under the sanitizers it would only
# repeat the same paths more slowly.
ctest --preset asan -j "$test_jobs" -LE soak
stage_done "address sanitizer build and tests"

# The thread sanitizer builds and runs only the suites labelled "threaded"
# (the list in tests/CMakeLists.txt: workers, service port, station-line
# thread, record writer, end-to-end, CLI, simulated handsets).
cmake --preset tsan -DTORVANE_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs"
# GCC 12's thread sanitizer cannot map its shadow memory on kernels that
# randomise more address bits than it expects; without address-space
# randomisation it runs everywhere.
setarch "$(uname -m)" -R ctest --preset tsan -j "$jobs"
stage_done "thread sanitizer build and tests"

# The Windows programs, card library and tests, run under Wine: the tests,
# then downloads with the unpacked zip into simulated handsets.
# -O1 here too: the tests and downloads under Wine check behaviour, not speed.
cmake --preset mingw -DTORVANE_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" >/dev/null
cmake --build --preset mingw -j "$jobs"
scripts/wine-test.sh
stage_done "Windows cross build, tests and downloads under Wine"

# FUZZ_SECONDS per target: 10 here (fuzz.sh alone runs 30); each target
# starts from its seed corpus, so the bounded run keeps CI short.
FUZZ_SECONDS=${FUZZ_SECONDS:-10} scripts/fuzz.sh
stage_done "fuzz targets"
printf '%s\n' "${times[@]}"
ccache --show-stats 2>/dev/null | grep -E '^(Cacheable calls|  Hits|  Misses)' || true
