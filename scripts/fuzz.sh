#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, starting
# from its seed corpus in fuzz/corpus/<target>/. Fails when a target crashes,
# breaks a reader's contract or runs out of time or memory on one input; the
# input is kept as build/fuzz/findings/<target>/crash-... (or timeout-, oom-)
# and the whole output in build/fuzz/logs/<target>.log.
#
#   FUZZ_SECONDS  seconds per target (default 30)
#   FUZZ_TARGETS  the targets to run, separated by blanks (default: all)
#
# Inputs that reach new code are kept in build/fuzz/work/<target>/, so later
# runs start from there; the seed corpus in the repository is never written.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-"srecord_reader ihex_reader binary_image_reader profile platform_def model_table flash_chip_type service_frame flash_loader_handover"}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz
# One target per core at a time: each is a single process, and the bounded
# time is per target, so running them side by side loses nothing.
jobs=$(nproc)

# Runs target $1; its verdict goes to $out/logs/$1.verdict ("ok" or "failed").
run_target() {
  local t=$1 exe=$out/fuzz/fuzz_$1 log=$out/logs/$1.log status=0 runs rate
  "$exe" "$out/work/$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$t/" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ "$status" -ne 0 ]; then
    {
      echo "fuzz: $t FAILED (exit $status) after ${runs:-?} runs; log $log"
      grep -E '^(==[0-9]+==ERROR|SUMMARY|contract broken|Test unit written)|runtime error' "$log" | head -20 || true
    } >&2
    echo failed >"$out/logs/$t.verdict"
  else
    echo "fuzz: $t: $runs runs in ${seconds} s ($rate/s), no crash"
    echo ok >"$out/logs/$t.verdict"
  fi
}

for t in $targets; do
  if [ ! -x "$out/fuzz/fuzz_$t" ]; then
    echo "fuzz: no target $t" >&2
    exit 2
  fi
done
mkdir -p "$out/logs"
for t in $targets; do
  mkdir -p "$out/work/$t" "$out/findings/$t"
  rm -f "$out/logs/$t.verdict"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait

failed=()
for t in $targets; do
  [ "$(cat "$out/logs/$t.verdict" 2>/dev/null)" = ok ] || failed+=("$t")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}" >&2
  exit 1
fi
