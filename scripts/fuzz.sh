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
failed=()
for t in $targets; do
  exe=$out/fuzz/fuzz_$t
  if [ ! -x "$exe" ]; then
    echo "fuzz: no target $t" >&2
    exit 2
  fi
  mkdir -p "$out/work/$t" "$out/findings/$t" "$out/logs"
  log=$out/logs/$t.log
  status=0
  "$exe" "$out/work/$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$t/" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $t FAILED (exit $status) after ${runs:-?} runs; log $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|contract broken|Test unit written)|runtime error' "$log" |
      head -20 >&2 || true
    failed+=("$t")
  else
    echo "fuzz: $t: $runs runs in ${seconds} s ($rate/s), no crash"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}" >&2
  exit 1
fi
