#!/usr/bin/env bash
# The main job on built-in simulated handsets: installs what is missing,
# builds, starts eight simulated handsets on pseudo-terminals, downloads a
# generated sample firmware into all eight at once with torvane-cli flash,
# and confirms that each handset's flash now equals the image.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target torvane-cli torvane-sim torvane-mkimage

bin=build/default
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The program directory: definition files, chip types, loaders, and the
# ports.map that the simulator writes.
cp data/* "$work/"
mkdir -p "$work/flash"
"$bin/tools/torvane-mkimage" "$work/sample.s3" --size 2097152 --seed 1

"$bin/sim/torvane-sim" --count 8 --first-com 5 --program-dir "$work" --out "$work/flash" \
  --ready-file "$work/ready" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "torvane-sim did not start"; cat "$work/sim.log"; exit 1; }

echo
echo "Downloading into eight simulated handsets at 921600 baud:"
"$bin/cli/torvane-cli" flash --program-dir "$work" --platform Tessel_M1 --image "$work/sample.s3" \
  --ports COM5-COM12 --baud 921600

# Stopping the simulator writes each handset's flash to <out>/COM<n>.flash.bin.
kill -INT "$sim_pid"
wait "$sim_pid" || true
sim_pid=

# The dumps run from address 0 to the last programmed byte, erased bytes 0xFF.
srec_cat "$work/sample.s3" -fill 0xFF -over "$work/sample.s3" -o "$work/sample.bin" -binary
echo
status=0
for com in 5 6 7 8 9 10 11 12; do
  if cmp -s "$work/sample.bin" "$work/flash/COM$com.flash.bin"; then
    echo "COM$com: flash equals the image"
  else
    echo "COM$com: flash DIFFERS from the image"
    status=1
  fi
done

# Every job left its record in torvane-records.db in the program directory.
echo
echo "The job records of this run:"
"$bin/cli/torvane-cli" records list --program-dir "$work"
echo
"$bin/cli/torvane-cli" records yield --program-dir "$work"
exit $status
