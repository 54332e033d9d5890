#!/usr/bin/env bash
# The Windows build under Wine. Runs the MinGW build's test programs, then
# unpacks the Windows zip and downloads with its torvane-cli.exe through the
# Win32 serial and service layers into simulated handsets (the native
# torvane-sim) on pseudo-terminals, which the Wine prefix names COM5, COM6, ...
# Every handset's flash must equal the image; the fault runs end as stated.
# Then the Win32 operator console of the zip (scripts/wine-console-test.sh).
# Expects the default and the mingw builds (scripts/test.sh makes both).
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
jobs=$(nproc)
native=build/default
cross=build/mingw
# The prefix the mingw test preset names; made anew by every run.
export WINEPREFIX="$PWD/$cross/wine-prefix"
export WINEDEBUG=-all
# No prompts to install Mono or Gecko: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
tag=wine-test
source scripts/wine-handsets.sh
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The wine server and the prefix's services keep the standard output they
# were started with open as long as they run; started from a test runner
# they would hold its pipe open and it would wait for them. So they start
# here, with no output, and the server stays up until the end.
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
echo "wine-test: prefix ready after $((SECONDS - start)) s"

# Under load Wine now and then fails to start a program at all: it ends in
# some 10 ms with no output, before the test's main runs. Such a test runs
# once more; a test that fails twice is a failure.
ctest --preset mingw -j "$jobs" --repeat until-pass:2

# The programs as a user gets them: the zip, unpacked.
cmake --build --preset mingw --target package >/dev/null
zip=$(ls "$cross"/torvane-*-win64.zip)
unzip -q "$zip" -d "$work"
station=$(ls -d "$work"/torvane-*-win64)
test -f "$station/Tamarindll.dll" && test -f "$station/platformTessel.def"

"$native/tools/torvane-mkimage" "$work/sample.s3" --size 262144 --seed 7
srec_cat "$work/sample.s3" -fill 0xFF -over "$work/sample.s3" -o "$work/sample.bin" -binary
windows_image="Z:${work//\//\\}\\sample.s3"

# expect_exit CODE NAME torvane-cli arguments...: runs the unpacked
# torvane-cli.exe under Wine (its program directory is its own folder).
expect_exit() {
  local want=$1 name=$2 code=0 began=$SECONDS
  shift 2
  wine "$station/torvane-cli.exe" "$@" </dev/null >"$work/$name.out" 2>&1 || code=$?
  if [ "$code" -ne "$want" ]; then
    echo "wine-test: $name: exit code $code, expected $want"
    cat "$work/$name.out"
    return 1
  fi
  echo "wine-test: $name: exit code $code as expected ($((SECONDS - began)) s)"
}

common=(flash --platform Tessel_M1 --image "$windows_image" --baud 921600 --plain)

echo "wine-test: download into two handsets at 921600 through the Win32 serial layer"
start_handsets 2
expect_exit 0 download "${common[@]}" --ports COM5-COM6
stop_handsets
flash_equals 5 6

echo "wine-test: download, then the NVM full reset through the Win32 service port"
# COM10 and above: the service port opens "\\.\COM10" as the download does.
start_handsets 6 --firmware --nvm-done-from 2
expect_exit 0 power-control "${common[@]}" --ports COM5,COM10 --power-control --power-settle-ms 0 --nvm-finish-ms 0
stop_handsets
flash_equals 5 10
for com in 5 10; do
  grep -q "^COM$com .* NVM .*NVM FULL RESET!" "$work/power-control.out"
done

echo "wine-test: a dropped answer, an unconfirmed NVM reset and a handset unplugged mid-download"
# COM5's first SETP answer is lost: the read times out and the retry goes on
# to a full download; its firmware then never confirms the reset (five
# commands, each answer waited for to its time-out). COM6 goes away in the
# middle of its data: Wine fails the next transfer as "not ready" (the
# terminal's EIO), and the job ends at once with "device gone".
start_handsets 2 --firmware --nvm-done-from 6 --fault COM5:drop:SETP@1 --fault COM6:unplug:TXDT@2
expect_exit 42 faults "${common[@]}" --ports COM5-COM6 --power-control --power-settle-ms 0 --nvm-finish-ms 0
stop_handsets
flash_equals 5
grep -q "^Retry 1: Setup" "$station/TorvaneCOM5.txt"
grep -q '^Device gone: \\\\.\\COM6: ' "$station/TorvaneCOM6.txt"
grep -q "^COM5 .*ERR_NVMFULLRESET" "$work/faults.out"
grep -q '^ *COM6 ERR_COM (programming: device gone (' "$work/faults.out"

echo "wine-test: a port with no device names itself and the system's reason in its log"
expect_exit 2 no-port "${common[@]}" --ports COM40
grep -q '^Cannot open COM40: \\\\.\\COM40: .' "$station/TorvaneCOM40.txt"

# The Win32 operator console of the same zip, driven by pointer clicks on a
# virtual display.
scripts/wine-console-test.sh --station "$station"

echo "wine-test: passed in $((SECONDS - start)) s"
