#!/usr/bin/env bash
# Remakes docs/images/line-view.png (1280x800) and line-view-phone.png
# (390x844): the line view of `torvane-cli records serve` over the records
# of two stations. Each station is a torvane-cli flash loop on eight
# simulated handsets of its own, both writing into one SQLite file as a
# line's stations write into their shared store; a few handsets carry
# faults, so that some slots fail now and then and one fails often. Needs
# chromium (scripts/install-deps.sh installs it). --no-build uses the
# programs as they are built. RUN_SECONDS sets how long the stations run
# (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target torvane-cli torvane-sim torvane-mkimage
fi

bin=build/default
port=${LINE_VIEW_PORT:-9181}
run_seconds=${RUN_SECONDS:-60}
work=$(mktemp -d)
pids=()
stations=()
cleanup() {
  for pid in "${stations[@]}" "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${stations[@]}" "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

records="$work/line.db"

# start_station NAME SIM-OPTIONS...: a program directory, eight handsets on
# COM5-COM12 and a flash loop that records into the line's file.
start_station() {
  local name=$1
  shift
  local dir="$work/$name"
  mkdir -p "$dir"
  cp data/* "$dir/"
  "$bin/tools/torvane-mkimage" "$dir/fw.s3" --size 120000 --seed 3 >/dev/null
  "$bin/sim/torvane-sim" --types-dir "$dir" --count 8 --no-pacing --ready-file "$dir/ready" "$@" \
    >"$dir/sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/ready" ] && break; sleep 0.1; done
  [ -s "$dir/ready" ] || { echo "torvane-sim ($name) did not start"; cat "$dir/sim.log"; exit 1; }
  { echo "[Ports]"; grep '^COM' "$dir/ready"; } >"$dir/ports.map"
  "$bin/cli/torvane-cli" flash --program-dir "$dir" --platform Tessel_M1 --image "$dir/fw.s3" --ports COM5-COM12 \
    --loop --no-log --plain --station-name "$name" --records "$records" >"$dir/cli.log" 2>&1 &
  stations+=($!)
}

# --fault options: faults_at PORT FAULT:WORD COUNT... The station tries a
# command five times before the job fails, so a job fails where five
# occurrences in a row fire (each job sends one SETP when it goes well).
faults_at() {
  local port=$1 fault=$2
  shift 2
  for n in "$@"; do printf -- '--fault %s:%s@%s ' "$port" "$fault" "$n"; done
}

# line-1: COM6 has a weak flash bit that the read-back finds once; COM7's
# flash loader refuses its setup once, COM9's now and then; COM11's chip
# information arrives corrupted once.
# shellcheck disable=SC2046
start_station line-1 --fault COM6:flip-bit=0x20 $(faults_at COM7 error:SETP 44-48) \
  $(faults_at COM9 error:SETP 4-8 20-24 36-40) $(faults_at COM11 bad-crc:INFO 45-49)
# line-2: COM8's boot ROM refuses a load once, COM10 a sector once; COM12 is
# worn out and has failed four times.
# shellcheck disable=SC2046
start_station line-2 $(faults_at COM8 nack:data 150-157) $(faults_at COM10 error:OPEN 100-104) \
  $(faults_at COM12 error:SETP 2-6 12-16 22-26 32-36)

sleep "$run_seconds"
for pid in "${stations[@]}"; do kill -INT "$pid"; done
for pid in "${stations[@]}"; do wait "$pid" || true; done
stations=()

# From the file's folder: the page names the store as it was given.
cli=$PWD/$bin/cli/torvane-cli
(cd "$work" && exec "$cli" records serve --records line.db --listen "127.0.0.1:$port") >"$work/serve.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'line view' "$work/serve.log" && break; sleep 0.1; done
grep -q 'line view' "$work/serve.log" || { echo "records serve did not start"; cat "$work/serve.log"; exit 1; }

mkdir -p docs/images
shoot() {
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
    --window-size="$1" --screenshot="$2" "http://127.0.0.1:$port/" 2>/dev/null
}
shoot 1280,800 docs/images/line-view.png
shoot 390,844 docs/images/line-view-phone.png
"$bin/cli/torvane-cli" records yield --records "$records"
echo "line-view-screenshot: docs/images/line-view.png, docs/images/line-view-phone.png"
