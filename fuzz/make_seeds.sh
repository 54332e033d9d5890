#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
# pieces of the sample files in data/ and small hand-made inputs. Run it
# again after a change of a target's input format; it replaces every seed.
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each argument one byte.
bytes() { local b; for b in "$@"; do printf '%b' "$(printf '\\x%02x' "$b")"; done; }
le32() { bytes $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
fresh() { rm -rf "${corpus:?}/$1"; mkdir -p "$corpus/$1"; }

# --- S-record reader: windows 0x0-0xFFFF, 0x40000000-0x4003FFFF, 0xFFFF0000-0xFFFFFFFF
fresh srecord_reader
d=$corpus/srecord_reader
{ head -4 data/flashloader.s3; tail -1 data/flashloader.s3; } >"$d/flashloader_head.s3"
{ head -4 data/setuploader.s3; tail -1 data/setuploader.s3; } | tr -d '\r' >"$d/setuploader_head_lf.s3"
srec_cat -generate 0x1000 0x1030 -repeat-string TORVANE -o - -address-length=2 -line-length=46 |
  grep -v "^S0" >"$d/s1_records.s3"
srec_cat -generate 0x4000 0x4020 -repeat-data 1 2 3 -generate 0xA000 0xA010 -constant 0x55 \
  -o - -address-length=3 | grep -v "^S0" >"$d/s2_records.s3"
# srec ADDRESS_BYTES ADDRESS HEX_DATA: one data record (S1, S2 or S3) with its checksum.
srec() {
  local n=$1 addr=$2 data=$3 count sum i
  count=$((n + ${#data} / 2 + 1))
  sum=$count
  for ((i = 0; i < n; i++)); do sum=$((sum + (addr >> (8 * i) & 255))); done
  for ((i = 0; i < ${#data}; i += 2)); do sum=$((sum + 16#${data:i:2})); done
  printf 'S%d%02X%0*X%s%02X\r\n' $((n - 1)) $count $((2 * n)) "$addr" "$data" $((~sum & 255))
}
{ srec 4 0xFFFFFFF0 544F50544F50544F50544F50; srec 4 0xFFFFFFFC 4F50544F; printf 'S70500000000FA\r\n'; } \
  >"$d/top_of_memory.s3"
# Two records that meet, one record with no data, an S5 count.
{ srec 2 0x0100 01020304; srec 2 0x0104 05060708; srec 2 0x0200 ''; printf 'S5030002FA\r\nS9030000FC\r\n'; } \
  >"$d/touching.s1"

# --- Intel HEX reader: the S-record reader's windows
fresh ihex_reader
d=$corpus/ihex_reader
# ihex TYPE OFFSET HEX_DATA: one record with its checksum.
ihex() {
  local type=$1 offset=$2 data=$3 sum i
  sum=$((${#data} / 2 + (offset >> 8) + (offset & 255) + type))
  for ((i = 0; i < ${#data}; i += 2)); do sum=$((sum + 16#${data:i:2})); done
  printf ':%02X%04X%02X%s%02X\r\n' $((${#data} / 2)) "$offset" "$type" "$data" $((-sum & 255))
}
{ head -4 data/flashloader.s3; tail -1 data/flashloader.s3; } >"$tmp/flashloader_head.s3"
objcopy -I srec -O ihex "$tmp/flashloader_head.s3" "$d/flashloader_head.hex"
srec_cat -generate 0x1000 0x1030 -repeat-string TORVANE -o - -intel >"$d/linear.hex"
# Below 1 MB objcopy addresses by segments (02); its data past 64 KB lies
# outside the windows.
srec_cat -generate 0xA000 0xA020 -repeat-data 1 2 3 -generate 0xFFF0 0x10010 -constant 0x55 -o "$tmp/seg.s3"
objcopy -I srec -O ihex "$tmp/seg.s3" "$d/segments_objcopy.hex"
{ ihex 2 0 0F00; ihex 0 0x0FF0 000102030405060708090A0B0C0D0E0F; ihex 2 0 0000; ihex 0 0x0100 AABB; ihex 1 0 ''; } \
  >"$d/segments.hex"
{ ihex 4 0 FFFF; ihex 0 0xFFF0 544F50544F50544F50544F50; ihex 0 0xFFFC 4F50544F; ihex 5 0 FFFF0000; ihex 1 0 ''; } \
  >"$d/top_of_memory.hex"
# A record with no data, a start segment address, LF line ends.
{ ihex 0 0x0100 01020304; ihex 0 0x0104 05060708; ihex 0 0x0200 ''; ihex 3 0 12345678; ihex 1 0 ''; } |
  tr -d '\r' >"$d/touching_lf.hex"

# --- Binary reader: a 4-byte little-endian base, then the file; windows
# 0x0-0xFFFF and 0x10000-0x17FFF meet, the last ends at 0xFFFFFFFF
fresh binary_image_reader
d=$corpus/binary_image_reader
{ le32 0x10000; head -c 64 data/flashloader.s3; } >"$d/in_one_window"
{ le32 0xFFF0; head -c 32 data/setuploader.s3; } >"$d/across_windows"
{ le32 0x17FF0; head -c 32 data/setuploader.s3; } >"$d/past_the_window"
{ le32 0xFFFFFFF0; printf 'TOPTOPTOPTOPTOPT'; } >"$d/top_of_memory"
le32 0x4000 >"$d/empty_file"

# --- Profile reader
fresh profile
d=$corpus/profile
cp data/platformTessel.def "$d/platform.def"
cp data/flash_forMarl.types "$d/marl.types"
printf '[Ports]\nCOM5=/dev/serial/by-id/usb-demo-if00-port0\n  com5 = ignored duplicate\n' >"$d/ports.map"
{
  printf '; comment\nkey=outside\n[ Spaced ]\r\n\tName\t=\t"quoted value"  \r\nEmpty=\n'
  printf '[spaced]\nname=second\n[Open\nA=\x27x\x27\n=no key\n'
} >"$d/edges.ini"

# --- Platform definition reader: the whole sample file and each section alone
fresh platform_def
d=$corpus/platform_def
cp data/platformTessel.def "$d/all.def"
awk -v dir="$d" '/^\[/ { name = substr($0, 2, length($0) - 2) } name != "" { print > (dir "/" name ".def") }' \
  data/platformTessel.def
{
  printf '[Wide]\nMIT=1\nSetupLoader=s.s3\nFlashLoader=f.s3\nFlashLoaderBaseAddr=0x40020000\n'
  printf 'Flash0=0x0,64\nFlash1=0x4000000,64\nFlash2=0x8000000,64\nFlash3=0xC000000,64\n'
} >"$d/four_windows.def"

# --- Handset model table: the shipped file, and one whose rows have codes
fresh model_table
d=$corpus/model_table
cp data/handsetModels.def "$d/shipped.def"
{
  printf '[Row1]\nFragments=AX10, AX11\nFamily=-\nReserved=0x2000-0x3FFF, 0x8000-F, 0xFF0000-0xFFFFFFFF\n'
  printf '[Row2]\nFragments=BQ5\nFamily=4\nReserved=0x8000-0xFFFF, 0x10000-0x17FFF\n'
  printf 'Refine=C: 0x8000-0x17FFF | V: 0x8000-0x1FFFF\n'
  printf '[Fallback]\nFamily=-\nReserved=0x2000-0x3FFF, 0x8000-F\n[LongBootPing]\nNames=Vetch\n'
} >"$d/filled.def"

# --- Chip types reader
fresh flash_chip_type
cp data/*.types "$corpus/flash_chip_type/"

# --- Service frames: the handset's stream, also sent as a command
fresh service_frame
d=$corpus/service_frame
{ bytes 0xFC; printf 'NVMFullRest:DONE\n'; bytes 0x16; } >"$d/confirmation"
{ bytes 0x01 0xFC; printf 'NVMFullRest:DONE'; bytes 0x16; } >"$d/prefixed_confirmation"
{ printf 'trace output'; bytes 0x16 0x1B; printf 'own output'; bytes 0x00 0xFC; printf 'busy\n'; bytes 0x16; } \
  >"$d/skipped_section"
{ bytes 0xFC; printf 'a'; bytes 0x10 0x16; printf 'b'; bytes 0x10 0x10; printf 'c\n'; bytes 0x16; } >"$d/escapes"
{ head -c 600 /dev/zero | tr '\0' 'x'; bytes 0x16 0xFC; printf 'ok\n'; bytes 0x16; } >"$d/overlong_frame"
printf 'NVMFullReset' >"$d/command"

# --- Flash loader hand-over: a family byte, then pieces (fuzz/handset_stream.h)
fresh flash_loader_handover
d=$corpus/flash_loader_handover
# piece plain|sealed FILE
piece() {
  local n h
  n=$(stat -c %s "$2")
  h=$((n >> 8))
  [ "$1" = sealed ] && h=$((h | 128))
  bytes $h $((n & 255))
  cat "$2"
}
# The tail of every INFO reply: max. TX/RX size and five speeds.
info_tail() { le32 4096; le32 4096; le32 115200; le32 230400; le32 460800; le32 0; le32 0; }
# info_body FAMILY VERSION CHIPS... where a chip is KIND:MFR:DEVICE:BASE
# (kind 0 AMD, 1 Intel, 2 NAND) in the family's reply layout.
info_body() {
  local family=$1 version=$2 slot k kind mfr dev base pairs
  shift 2
  le32 "$version"
  le32 $#
  local chips=("$@")
  for slot in 0 1 2 3; do
    kind=-1 mfr=0 dev=0 base=0
    if [ "$slot" -lt ${#chips[@]} ]; then IFS=: read -r kind mfr dev base <<<"${chips[$slot]}"; fi
    if [ "$family" = 0 ] || [ "$family" = 2 ]; then
      for k in 0 1; do
        if [ "$k" = "$kind" ]; then le32 $((mfr << 16 | (dev & 0xFFFF))); else le32 0; fi
      done
    else
      pairs=3
      if [ "$family" = 1 ] || [ "$family" = 5 ]; then pairs=2; fi
      for ((k = 0; k < pairs; k++)); do
        if [ "$k" = "$kind" ]; then le32 $((mfr << 16)); le32 "$dev"; else le32 0; le32 0; fi
      done
    fi
    le32 "$base"
  done
  info_tail
}
# handover NAME FAMILY BODY_FILE [PLAIN_BEFORE_REPLY]
handover() {
  printf '#Asyn!%s' "${4:-}" >"$tmp/before"
  printf 'rplyINFO+ok!' >>"$tmp/before"
  printf 'eom.' >"$tmp/after"
  { bytes "$2"; piece plain "$tmp/before"; piece sealed "$3"; piece plain "$tmp/after"; } >"$d/$1"
}
info_body 0 0x041B 0:0x0001:0x227e:0 >"$tmp/b"; handover family0_amd 0 "$tmp/b"
info_body 0 0x041B 0:0x0001:0x227e:0 1:0x0089:0x8817:0x1000000 >"$tmp/b"; handover family0_two_chips 0 "$tmp/b"
info_body 1 0x050A 0:0x0001:0x0000227e:0 >"$tmp/b"; handover family1_amd 1 "$tmp/b"
info_body 2 0x041B 0:0x0001:0x227e:0 >"$tmp/b"; handover family2_amd 2 "$tmp/b"
info_body 3 0x050A 0:0x0001:0x227e2201:0 >"$tmp/b"; handover family3_amd 3 "$tmp/b"
info_body 4 0x041B 2:0x00ec:0x000000f1:0 >"$tmp/b"; handover family4_nand 4 "$tmp/b"
info_body 5 0x050A 1:0x0089:0x00008817:0 >"$tmp/b"; handover family5_intel 5 "$tmp/b"
info_body 0 0x041A 0:0x0001:0x227e:0 >"$tmp/b"; handover family0_legacy 0 "$tmp/b"
info_body 0 0x041B 0:0x00ff:0xdead:0 >"$tmp/b"; handover family0_unknown_chip 0 "$tmp/b"
# A message and a dump block before the reply.
info_body 0 0x041B 0:0x0001:0x227e:0 >"$tmp/b"
printf 'flash loader ready' >"$tmp/msg"
head -c 32 data/flashloader.s3 >"$tmp/dump"
{
  bytes 0
  printf '#Asyn!*msg' >"$tmp/p"; piece plain "$tmp/p"; piece sealed "$tmp/msg"
  { printf 'msg.*dmp'; le32 0x40020000; le32 0x4002001F; } >"$tmp/p"; piece plain "$tmp/p"; piece sealed "$tmp/dump"
  printf 'dmp.rplyINFO+ok!' >"$tmp/p"; piece plain "$tmp/p"; piece sealed "$tmp/b"
  printf 'eom.' >"$tmp/p"; piece plain "$tmp/p"
} >"$d/family0_msg_dump"
# A refused INFO ("-err" and its record), a new sync, then the reply.
{ le32 7; le32 1; le32 2; le32 3; le32 4; } >"$tmp/err"
{
  bytes 1
  printf '#Bsyn!rplyINFO-err' >"$tmp/p"; piece plain "$tmp/p"; piece sealed "$tmp/err"
  info_body 1 0x050A 0:0x0001:0x0000227e:0 >"$tmp/b"
  printf 'eom.syn!rplyINFO+ok!' >"$tmp/p"; piece plain "$tmp/p"; piece sealed "$tmp/b"
  printf 'eom.' >"$tmp/p"; piece plain "$tmp/p"
} >"$d/family1_refused_then_ok"

echo "seeds written to $corpus"
