# shellcheck shell=bash disable=SC2154
# Sourced by the Wine scripts (wine-test.sh, wine-console-test.sh): the
# native torvane-sim's handsets as the Wine prefix's COM ports, and the check
# of their flash against the image. Expects $native (the default build),
# $work (the run's scratch folder, which holds sample.bin) and WINEPREFIX;
# $tag names the script in what it prints. The caller's clean-up stops the
# simulator when $sim_pid is set.

sim_pid=

# start_handsets COUNT [torvane-sim options]: starts the handsets on COM5 on
# and makes each pseudo-terminal the prefix's COM port (dosdevices/comN).
start_handsets() {
  local count=$1
  shift
  rm -rf "$work/flash" "$work/ready"
  mkdir -p "$work/flash"
  "$native/sim/torvane-sim" --count "$count" --first-com 5 --types-dir data --out "$work/flash" \
    --ready-file "$work/ready" "$@" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
  [ -s "$work/ready" ] || { echo "torvane-sim did not start"; cat "$work/sim.log"; exit 1; }
  local key device
  while IFS='=' read -r key device; do
    case $key in
      COM[0-9]*) ln -sfn "$device" "$WINEPREFIX/dosdevices/com${key#COM}" ;;
    esac
  done <"$work/ready"
}

# Stopping the simulator writes each handset's flash to <out>/COM<n>.flash.bin.
stop_handsets() {
  kill -INT "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=
}

# flash_equals COM...: each handset's flash dump equals the image.
flash_equals() {
  local com status=0
  for com in "$@"; do
    if cmp -s "$work/sample.bin" "$work/flash/COM$com.flash.bin"; then
      echo "$tag: COM$com: flash equals the image"
    else
      echo "$tag: COM$com: flash DIFFERS from the image"
      status=1
    fi
  done
  return $status
}
