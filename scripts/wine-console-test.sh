#!/usr/bin/env bash
# The Win32 operator console of the Windows zip (torvane.exe) under Wine on a
# virtual X display, driven the way an operator drives it: pointer clicks and
# key presses (xdotool) at the places that console-probe.exe reads from its
# windows. The story: Mode Setting OK, "HW Platform", "Apply PF", "OPEN" (the
# file dialog, the image's path typed in), "Apply Area", "Apply CFG" (its
# question answered), "Select ALL", "Download All" into eight simulated
# handsets (the native torvane-sim as the prefix's COM5..COM12) until every
# slot reads "DOWNLOAD OK", and every handset's flash must equal the image.
# Then the roads by which a console once showed a download that never was:
# the platform applied again after the image was opened ("Apply CFG" stays
# off until the next OPEN), and a corrupt image opened after a good one (no
# file named, no "Apply CFG", no GO, every slot shows why). Then "Exit Prog".
#
#   scripts/wine-console-test.sh [--station DIR] [--screenshot PNG]
#
#   --station DIR     the unpacked Windows zip (wine-test.sh passes its own);
#                     without it the zip in build/mingw is unpacked here
#   --screenshot PNG  saves the console in the middle of the download
#                     (needs ImageMagick's import)
#
# Expects the default and the mingw builds, Xvfb and xdotool. Every wait is a
# poll with a deadline; on a failure the probe's view of every window and a
# picture of the screen are printed or saved, and the run's folder is kept.
set -euo pipefail

usage() {
  echo "usage: scripts/wine-console-test.sh [--station DIR] [--screenshot PNG]" >&2
  exit 2
}

station=
shot=
while [ $# -gt 0 ]; do
  case $1 in
    --station) [ $# -ge 2 ] || usage; station=$(realpath "$2"); shift 2 ;;
    --screenshot) [ $# -ge 2 ] || usage; shot=$(realpath -m "$2"); shift 2 ;;
    *) usage ;;
  esac
done
cd "$(dirname "$0")/.."

start=$SECONDS
tag=wine-console-test
native=build/default
cross=build/mingw
export WINEPREFIX=${WINEPREFIX:-$PWD/$cross/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
probe_exe=$PWD/$cross/bin/console-probe.exe

# The windows by their titles.
console="Dazav Evarovid - Calder(Brennick 3.6.0.12) Ver 1.63 NOV 11, 2005"
mode_setting="CALDER TORVANE Mode Setting"
message_box="Torvane"
file_dialog="Open"

# Control ids (console_core/control_ids.h).
id_ok=1
id_hw_platform=1036
id_apply_pf=1006
id_change_pf=1032
id_flash_file=1070
id_open=1071
id_apply_area=1033
id_change_area=1034
id_apply_cfg=1014
id_change_cfg=1016
id_select_all=1017
id_download_all=1010
id_exit_prog=1080
id_trace_debug=1035
ports=(1000 1027 1042 1047 1052 1057 1062 1067)
gos=(1008 1072 1073 1074 1075 1076 1077 1078)
bars=(1001 1028 1043 1048 1053 1058 1063 1068)
# The message box's text and the file dialog's file name box.
id_box_text=65535
id_file_name=1148

platform=Tessel_M1
erase_question="Erase Unused Memory Option is Disable!!"

work=$(mktemp -d)
xvfb_pid=
console_pid=
source scripts/wine-handsets.sh

cleanup() {
  local status=$?
  if [ -n "$console_pid" ]; then
    kill "$console_pid" 2>/dev/null || true
    wait "$console_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ "$status" -eq 0 ]; then
    rm -rf "$work"
  else
    echo "$tag: the run's files stay in $work"
  fi
}
trap cleanup EXIT

# --- looking and pointing ---------------------------------------------------

# probe ARGS...: console-probe.exe's lines. Its last line, "end", says that
# it ran: under load Wine now and then fails to start a program at all, and
# then it runs once more.
probe() {
  local out rc _
  for _ in 1 2 3; do
    rc=0
    out=$(wine "$probe_exe" "$@" </dev/null 2>/dev/null) || rc=$?
    if [ "${out##*$'\n'}" = end ]; then
      out=${out%end}
      out=${out%$'\n'}
      if [ -n "$out" ]; then printf '%s\n' "$out"; fi
      return "$rc"
    fi
  done
  echo "$tag: console-probe.exe did not run ($*)" >&2
  return 125
}

# read_controls WINDOW ID...: the controls' states into the arrays below,
# indexed by id (a missing id has no entry). False when there is no window.
declare -A cx cy cw ch enabled visible checked text
read_controls() {
  local window=$1 out rc=0 id x y w h en vis chk value
  shift
  out=$(probe controls "$window" "$@") || rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || return 1
  cx=() cy=() cw=() ch=() enabled=() visible=() checked=() text=()
  while IFS=$'\t' read -r id x y w h en vis chk _ value; do
    [ "$x" = missing ] && continue
    cx[$id]=$x cy[$id]=$y cw[$id]=$w ch[$id]=$h
    enabled[$id]=$en visible[$id]=$vis checked[$id]=$chk text[$id]=$value
  done <<<"$out"
}

window_visible() {
  probe window "$1" | awk -F'\t' 'NR == 1 && $7 == 1 { shown = 1 } END { exit !shown }'
}

window_gone() { ! window_visible "$1"; }

# Everything the probe sees: the top-level windows, then every visible
# one's controls.
dump_windows() {
  local vis title
  echo "--- top-level windows"
  probe windows | awk -F'\t' '$8 == 1' || true
  probe windows | while IFS=$'\t' read -r _ _ _ _ _ _ _ vis _ title; do
    if [ "$vis" != 1 ] || [ -z "$title" ]; then continue; fi
    echo "--- $title"
    probe window "$title" || true
  done
}

# screenshot FILE [WINDOW]: the screen, or the part that WINDOW covers.
screenshot() {
  local crop=() x y w h
  if [ $# -ge 2 ]; then
    IFS=$'\t' read -r _ x y w h _ < <(probe window "$2")
    crop=(-crop "${w}x${h}+${x}+${y}" +repage)
  fi
  if command -v import >/dev/null; then
    import -display "$DISPLAY" -window root "${crop[@]}" "$1"
  elif command -v xwd >/dev/null; then
    xwd -display "$DISPLAY" -root -silent >"${1%.png}.xwd"
  fi
}

fail() {
  echo "$tag: FAILED: $*"
  if [ -n "${DISPLAY:-}" ]; then
    dump_windows || true
    screenshot "$work/failure.png" || true
  fi
  if [ -f "$work/console.out" ] && [ -s "$work/console.out" ]; then
    echo "--- torvane.exe's output"
    cat "$work/console.out"
  fi
  exit 1
}

# wait_for WHAT SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local what=$1 limit=$2
  local deadline=$((SECONDS + limit))
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within $limit s"
    sleep 0.2
  done
}

point_at() {
  xdotool mousemove "$1" "$2" sleep 0.1 click 1
}

# click WINDOW ID: one pointer click at the centre of the control, which must
# be visible and enabled.
click() {
  local window=$1 id=$2
  read_controls "$window" "$id" || fail "no window \"$window\" to click $id in"
  [ -n "${cx[$id]:-}" ] || fail "\"$window\" has no control $id"
  [ "${visible[$id]}${enabled[$id]}" = 11 ] ||
    fail "control $id (\"${text[$id]}\") of \"$window\" is not there to click (visible ${visible[$id]}, enabled ${enabled[$id]})"
  point_at $((cx[$id] + cw[$id] / 2)) $((cy[$id] + ch[$id] / 2))
}

# is ID FIELD VALUE: the console's control has that state (FIELD: enabled,
# visible, checked or text).
is() {
  read_controls "$console" "$1" || return 1
  local -n field=$2
  [ "${field[$1]-}" = "$3" ]
}

# expect ID FIELD VALUE WHAT: is, or the run fails with WHAT.
expect() {
  is "$1" "$2" "$3" && return
  local -n field=$2
  fail "$4 (control $1: $2 is \"${field[$1]-}\")"
}

stage_start=$SECONDS
stage() {
  echo "$tag: $1 ($((SECONDS - stage_start)) s)"
  stage_start=$SECONDS
}

# --- the operator's steps ---------------------------------------------------

# choose_entry ID ENTRY: drops the combo box's list with a click and clicks
# the entry in it.
item_x=''
item_y=''
item_shown() {
  local line
  line=$(probe items "$console" "$1" | awk -F'\t' -v i="$2" '$1 == i && $2 != "-"')
  [ -n "$line" ] || return 1
  IFS=$'\t' read -r _ x y w h _ <<<"$line"
  item_x=$((x + w / 2)) item_y=$((y + h / 2))
}
choose_entry() {
  local id=$1 entry=$2 index
  index=$(probe items "$console" "$id" | awk -F'\t' -v e="$entry" '$6 == e { print $1; exit }')
  [ -n "$index" ] || fail "\"$entry\" is no entry of combo box $id: $(probe items "$console" "$id" | cut -f6 | paste -sd,)"
  click "$console" "$id"
  wait_for "the list of combo box $id" 10 item_shown "$id" "$index"
  point_at "$item_x" "$item_y"
  wait_for "\"$entry\" in combo box $id" 10 is "$id" text "$entry"
}

# open_file WINDOWS-PATH: "OPEN", the path typed into the file dialog, Enter.
file_name_typed() {
  read_controls "$file_dialog" "$id_file_name" && [ "${text[$id_file_name]-}" = "$1" ]
}
open_file() {
  click "$console" "$id_open"
  wait_for "the file dialog" 20 window_visible "$file_dialog"
  click "$file_dialog" "$id_file_name"
  xdotool key ctrl+a
  xdotool type --delay 10 "$1"
  wait_for "the typed file name" 10 file_name_typed "$1"
  xdotool key Return
  wait_for "the file dialog to close" 20 window_gone "$file_dialog"
}

# A question or a message of the console: its text.
box_text() {
  read_controls "$message_box" "$id_box_text" || return 1
  echo "${text[$id_box_text]-}"
}

all_ports_checked() {
  local n
  read_controls "$console" "${ports[@]}" "${gos[@]}" || return 1
  for n in 0 1 2 3 4 5 6 7; do
    [ "${checked[${ports[n]}]-}" = 1 ] && [ "${enabled[${gos[n]}]-}" = 1 ] || return 1
  done
}

# The slots' bars and GO buttons now, one line each.
slot_report() {
  local n
  for n in 0 1 2 3 4 5 6 7; do
    echo "  slot $((n + 1)): \"${text[${bars[n]}]-}\" (${text[${gos[n]}]-})"
  done
}

# --- the station ------------------------------------------------------------

if [ -z "$station" ]; then
  zip=$(ls "$cross"/torvane-*-win64.zip)
  unzip -q "$zip" -d "$work"
  station=$(ls -d "$work"/torvane-*-win64)
fi
test -f "$station/torvane.exe" || fail "no torvane.exe in $station"
test -f "$probe_exe" || fail "no $probe_exe (the mingw build's console-probe)"

"$native/tools/torvane-mkimage" "$work/sample.s3" --size 262144 --seed 7 >/dev/null
srec_cat "$work/sample.s3" -fill 0xFF -over "$work/sample.s3" -o "$work/sample.bin" -binary
# One record's data changed, its checksum not: the file reads as S-records
# up to there.
awk 'NR == 200 { c = substr($0, 13, 1); $0 = substr($0, 1, 12) (c == "0" ? "1" : "0") substr($0, 14) } { print }' \
  "$work/sample.s3" >"$work/corrupt.s3"

# The X display first: the prefix's desktop takes the display it is started
# with, so a server that wine-test.sh started without one ends here.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for "the X display" 20 test -s "$work/display"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
boot=()
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  boot=(-i)
fi
# Started here with no output, as in wine-test.sh: the server and the
# prefix's services keep the output they were started with open.
wineserver -p </dev/null >/dev/null 2>&1
wineboot "${boot[@]}" </dev/null >/dev/null 2>&1
# With no window manager on the display, Wine draws the windows' frames and
# captions itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
stage "display $DISPLAY and the prefix's desktop ready"

start_handsets 8
# The console's program directory is its own folder, its current one.
(cd "$station" && exec wine ./torvane.exe) </dev/null >"$work/console.out" 2>&1 &
console_pid=$!

# --- the download -----------------------------------------------------------

wait_for "the Mode Setting dialog" 60 window_visible "$mode_setting"
click "$mode_setting" "$id_ok"
wait_for "the Mode Setting dialog to close" 20 window_gone "$mode_setting"
wait_for "the console window" 30 window_visible "$console"
stage "Mode Setting OK, console up"

choose_entry "$id_hw_platform" "$platform"
click "$console" "$id_apply_pf"
wait_for "\"Change PF\" after \"Apply PF\"" 30 is "$id_change_pf" visible 1
expect "$id_open" enabled 1 "\"OPEN\" is off after \"Apply PF\""
stage "platform $platform applied"

# The images where a Windows operator keeps them, on the prefix's drive C:.
mkdir -p "$WINEPREFIX/drive_c/firmware"
cp "$work/sample.s3" "$work/corrupt.s3" "$WINEPREFIX/drive_c/firmware/"
image='C:\firmware\sample.s3'
open_file "$image"
wait_for "the image's path in the edit" 30 is "$id_flash_file" text "$image"
click "$console" "$id_apply_area"
wait_for "\"Change Area\" after \"Apply Area\"" 10 is "$id_change_area" visible 1
wait_for "\"Apply CFG\" enabled" 10 is "$id_apply_cfg" enabled 1
stage "image opened, area applied"

click "$console" "$id_apply_cfg"
configured_or_asked() { is "$id_change_cfg" visible 1 || window_visible "$message_box"; }
wait_for "the configuration or its question" 20 configured_or_asked
if window_visible "$message_box"; then
  question=$(box_text)
  [ "$question" = "$erase_question" ] || fail "\"Apply CFG\" asked \"$question\""
  echo "$tag: \"Apply CFG\" asked \"$question\": OK"
  click "$message_box" "$id_ok"
  wait_for "the question to close" 10 window_gone "$message_box"
fi
wait_for "\"Change CFG\" after \"Apply CFG\"" 20 is "$id_change_cfg" visible 1
click "$console" "$id_select_all"
wait_for "every PORT checked and its GO enabled" 10 all_ports_checked
expect "$id_download_all" enabled 1 "\"Download All\" is off once configured"
stage "configured, all slots selected"

if [ -n "$shot" ]; then
  # The picture shows slot 1's log as it grows.
  click "$console" "$id_trace_debug"
  wait_for "\"Trace Debug\" checked" 10 is "$id_trace_debug" checked 1
fi
click "$console" "$id_download_all"
# A slot is over once its GO button reads GOn again: the result display sets
# the bar's text first (the probe reads the buttons before the bars).
deadline=$((SECONDS + 300))
shot_taken=false
while :; do
  read_controls "$console" "${gos[@]}" "${bars[@]}" || fail "the console window went away during the download"
  over=0
  # The picture for the documents: every slot on its way, none just begun.
  picture=true
  for n in 0 1 2 3 4 5 6 7; do
    bar=${text[${bars[n]}]-}
    case $bar in
      " Downloading "*%*) [ "${bar//[^0-9]/}" -ge 30 ] || picture=false ;;
      *) picture=false ;;
    esac
    if [ "${text[${gos[n]}]-}" = "GO$((n + 1))" ] && [ -n "$bar" ] && [ "$bar" != "DOWNLOAD READY" ]; then
      [ "$bar" = "DOWNLOAD OK" ] || fail "slot $((n + 1)) ended with \"$bar\"$(echo; slot_report)"
      over=$((over + 1))
    fi
  done
  if [ -n "$shot" ] && ! $shot_taken && $picture; then
    screenshot "$work/shot.png" "$console"
    echo "$tag: screenshot taken with"
    slot_report
    shot_taken=true
  fi
  [ "$over" -eq 8 ] && break
  [ "$SECONDS" -lt "$deadline" ] || fail "the download did not end within 300 s$(echo; slot_report)"
  sleep 0.5
done
stage "Download All: every slot reads \"DOWNLOAD OK\""
if [ -n "$shot" ]; then
  $shot_taken || screenshot "$work/shot.png" "$console"
  mkdir -p "$(dirname "$shot")"
  cp "$work/shot.png" "$shot"
  echo "$tag: screenshot in $shot"
fi
# The handsets go now (their flash is written out as they stop): what
# follows starts no job.
stop_handsets
flash_equals 5 6 7 8 9 10 11 12 || fail "a handset's flash differs from the image"

# --- the roads to a false OK ------------------------------------------------

# The platform applied again empties the image buffer: nothing may be
# configured from it until the image is opened again.
click "$console" "$id_change_cfg"
wait_for "\"Apply CFG\" after \"Change CFG\"" 20 is "$id_apply_cfg" visible 1
click "$console" "$id_change_pf"
wait_for "\"Apply PF\" after \"Change PF\"" 10 is "$id_apply_pf" visible 1
expect "$id_apply_cfg" enabled 0 "\"Apply CFG\" is on with no platform applied"
click "$console" "$id_apply_pf"
wait_for "\"Change PF\" after \"Apply PF\" again" 30 is "$id_change_pf" visible 1
expect "$id_apply_cfg" enabled 0 "\"Apply CFG\" is on after the platform was applied again"
expect "$id_download_all" enabled 0 "\"Download All\" is on after the platform was applied again"
expect "$id_flash_file" text "" "the edit still names the image the platform step emptied"
open_file "$image"
wait_for "the image's path in the edit again" 30 is "$id_flash_file" text "$image"
wait_for "\"Apply CFG\" enabled by the new OPEN" 10 is "$id_apply_cfg" enabled 1
stage "platform applied again: \"Apply CFG\" off until the next OPEN"

# A corrupt file after a good one: the buffer holds part of it.
corrupt_shown() {
  local n why
  read_controls "$console" "$id_flash_file" "$id_apply_cfg" "$id_download_all" "${gos[@]}" "${bars[@]}" || return 1
  why=${text[${bars[0]}]-}
  [ "${text[$id_flash_file]-}" = "" ] && [ -n "$why" ] && [ "$why" != "DOWNLOAD OK" ] || return 1
  for n in 1 2 3 4 5 6 7; do
    [ "${text[${bars[n]}]-}" = "$why" ] || return 1
  done
}
open_file 'C:\firmware\corrupt.s3'
if window_visible "$message_box"; then
  echo "$tag: the corrupt image's message: \"$(box_text)\""
  click "$message_box" "$id_ok"
  wait_for "the message to close" 10 window_gone "$message_box"
fi
wait_for "the corrupt image's failure on every slot, no file named" 30 corrupt_shown
[ "${enabled[$id_apply_cfg]}" = 0 ] || fail "\"Apply CFG\" is on after a corrupt image"
[ "${enabled[$id_download_all]}" = 0 ] || fail "\"Download All\" is on after a corrupt image"
for n in 0 1 2 3 4 5 6 7; do
  [ "${enabled[${gos[n]}]}" = 0 ] || fail "GO$((n + 1)) is on after a corrupt image"
done
stage "corrupt image: every slot shows \"${text[${bars[0]}]}\", nothing to configure or start"

click "$console" "$id_exit_prog"
console_ended() { ! kill -0 "$console_pid" 2>/dev/null; }
wait_for "the console window to close after \"Exit Prog\"" 30 window_gone "$console"
wait_for "torvane.exe to end once its window closed" 30 console_ended
code=0
wait "$console_pid" || code=$?
console_pid=
[ "$code" -eq 0 ] || fail "torvane.exe ended with exit code $code"
stage "\"Exit Prog\": torvane.exe ended (exit code 0)"

echo "$tag: passed in $((SECONDS - start)) s"
