#!/usr/bin/env bash
# Remakes docs/images/status-page.png (1280x800) and status-page-phone.png
# (390x844): the station monitor's status page while torvane-cli flash runs
# in a loop on eight simulated handsets: two quick ones, four and one more
# that take a real line's time (the last one answers later), and one whose
# flash is never known, so its failures run into the streak alarm. Needs
# chromium (scripts/install-deps.sh installs it). --no-build uses the
# programs as they are built.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target torvane-cli torvane-sim torvane-mkimage
fi

bin=build/default
port=${MONITOR_PORT:-9180}
work=$(mktemp -d)
pids=()
cli_pid=
cleanup() {
  if [ -n "$cli_pid" ]; then kill -INT "$cli_pid" 2>/dev/null || true; wait "$cli_pid" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp data/* "$work/"
"$bin/tools/torvane-mkimage" "$work/sample.s3" --size 600000 --seed 1 >/dev/null

# One simulator per kind of handset; their port maps make the station's.
start_sim() {
  local name=$1
  shift
  "$bin/sim/torvane-sim" --types-dir "$work" --ready-file "$work/$name.ready" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}
start_sim quick --first-com 5 --count 2 --no-pacing
start_sim paced --first-com 7 --count 4
start_sim late --first-com 11 --count 1 --ping-delay 7000
start_sim broken --first-com 12 --count 1 --no-pacing --fault unknown-chip
for name in quick paced late broken; do
  for _ in $(seq 100); do [ -s "$work/$name.ready" ] && break; sleep 0.1; done
  [ -s "$work/$name.ready" ] || { echo "torvane-sim ($name) did not start"; cat "$work/$name.log"; exit 1; }
done
{
  echo "[Ports]"
  cat "$work"/quick.ready "$work"/paced.ready "$work"/late.ready "$work"/broken.ready | grep '^COM'
} >"$work/ports.map"

"$bin/cli/torvane-cli" flash --program-dir "$work" --platform Tessel_M1 --image "$work/sample.s3" \
  --ports COM5-COM12 --loop --no-log --plain --station-name line-4 --metrics "127.0.0.1:$port" \
  >"$work/cli.log" 2>&1 &
cli_pid=$!

# Long enough for the quick handsets' jobs to reach the records' yield (the
# monitor reads it every ten seconds) and for the streak alarm, short of the
# paced handsets' end.
sleep 14
kill -0 "$cli_pid" 2>/dev/null || { echo "torvane-cli ended early"; cat "$work/cli.log"; exit 1; }

mkdir -p docs/images
shoot() {
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
    --window-size="$1" --screenshot="$2" "http://127.0.0.1:$port/" 2>/dev/null
}
shoot 1280,800 docs/images/status-page.png
shoot 390,844 docs/images/status-page-phone.png
echo "monitor-screenshot: docs/images/status-page.png, docs/images/status-page-phone.png"
