#!/usr/bin/env bash
# The station on real kernel serial drivers: torvane-cli runs inside a
# virtual machine whose kernel drives eight emulated FTDI USB-serial adapters
# (ftdi_sio) and three emulated 16550A UARTs (8250); their far ends are the
# pseudo-terminals of torvane-sim's handsets on this host. The guest is
# Debian's kernel (unpacked from its package, not installed) with a busybox
# initramfs that holds torvane-cli, the shared libraries it needs, the data
# files and the images. Runs under TCG (KVM with VM_SERIAL_KVM=1 where it
# boots a guest).
#
# Two boots, each against a fresh simulator; every scenario is checked here
# from the simulator's flash dumps and the CLI's JSON, which the guest prints
# on its console:
#   boot 1: 8 handsets on ttyUSB0-7 at 921600 (COM5 named by a by-id style
#           link), one on a 16550A at 115200, 921600 asked of the other
#           16550A (refused by name before the job, nothing flashed), the
#           FTDI latency timer while the station holds the port, and auto
#           mode: `torvane-cli station` with the jig on a third 16550A;
#   boot 2: the first adapter unplugged (device_del) while it programs: its
#           job fails at once with "device gone", the other seven finish;
#           then a --loop on its port, and the adapter back (device_add):
#           the loop's next job on it is DOWNLOAD OK.
#
#   scripts/vm-serial.sh [--build DIR]    (default build/default)
# Exits non-zero on any mismatch. The kernel package is kept in DIR/vm-serial;
# VM_SERIAL_KEEP=1 keeps the run's folder (console texts, dumps) for a look.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
case "${1:-}" in
  "") ;;
  --build) build=${2:?--build needs a directory} ;;
  *)
    echo "usage: scripts/vm-serial.sh [--build DIR]" >&2
    exit 2 ;;
esac
tag=vm-serial
start=$SECONDS

need=(qemu-system-x86 busybox-static cpio socat srecord)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
for f in cli/torvane-cli sim/torvane-sim tools/torvane-mkimage; do
  [ -x "$build/$f" ] || { echo "$tag: $build/$f is missing (build it first)"; exit 1; }
done

work=$(mktemp -d)
sim_pid=
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "${VM_SERIAL_KEEP:-0}" = 1 ]; then echo "$tag: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "$tag: FAILED: $*"
  exit 1
}

# The kernel of Debian's linux-image-amd64, unpacked from the package file.
cache="$build/vm-serial"
mkdir -p "$cache"
kpkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$kpkg" ] || fail "no kernel package behind linux-image-amd64"
deb=$(ls "$cache/${kpkg}"_*.deb 2>/dev/null | head -1 || true)
if [ -z "$deb" ]; then
  # A newer kernel replaces the one kept from an earlier run.
  rm -rf "$cache"/linux-image-*.deb "$cache"/[0-9]*-amd64
  (cd "$cache" && apt-get download -q "$kpkg" >/dev/null 2>&1)
  deb=$(ls "$cache/${kpkg}"_*.deb | head -1)
fi
kver=${kpkg#linux-image-}
modules=(drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/host/xhci-hcd
         drivers/usb/host/xhci-pci drivers/usb/serial/usbserial drivers/usb/serial/ftdi_sio)
kdir="$cache/$kver"
if [ ! -f "$kdir/vmlinuz" ]; then
  rm -rf "$kdir.tmp" && mkdir -p "$kdir.tmp"
  members=("./boot/vmlinuz-$kver")
  for m in "${modules[@]}"; do members+=("./lib/modules/$kver/kernel/$m.ko"); done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kdir.tmp" "${members[@]}"
  mkdir -p "$kdir"
  for m in "${modules[@]}"; do cp "$kdir.tmp/lib/modules/$kver/kernel/$m.ko" "$kdir/"; done
  cp "$kdir.tmp/boot/vmlinuz-$kver" "$kdir/vmlinuz"
  rm -rf "$kdir.tmp"
fi

# The images: one for the first boot, another for the second, so that the
# dumps of the second say what it wrote. 128 KB each (VM_SERIAL_IMAGE_KB)
# keeps the boots short and the unplug inside the programming.
export kb=${VM_SERIAL_IMAGE_KB:-128}
image_bytes=$((kb * 1024))
"$build/tools/torvane-mkimage" "$work/a.s3" --size "$image_bytes" --seed 11 --span 0x100000 >/dev/null
"$build/tools/torvane-mkimage" "$work/b.s3" --size "$image_bytes" --seed 12 --span 0x100000 >/dev/null
for i in a b; do
  srec_cat "$work/$i.s3" -fill 0xFF -over "$work/$i.s3" -o "$work/$i.bin" -binary
done

# The initramfs: busybox, the modules, torvane-cli and its libraries, the data
# files, the images, the port map and the scenario script.
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/x86_64-linux-gnu,lib64,modules,opt/torvane}
cp /bin/busybox "$root/bin/busybox"
for m in "${modules[@]}"; do cp "$kdir/$(basename "$m").ko" "$root/modules/"; done
cp "$build/cli/torvane-cli" "$root/opt/torvane/"
ldd "$build/cli/torvane-cli" | awk '/=> \// {print $3} /^\t\/lib64\// {print $1}' | while read -r lib; do
  case $lib in
    /lib64/*) cp -L "$lib" "$root/lib64/" ;;
    *) cp -L "$lib" "$root/lib/x86_64-linux-gnu/" ;;
  esac
done
cp data/* "$root/opt/torvane/"
cp "$work/a.s3" "$work/b.s3" "$root/opt/torvane/"
{
  echo "[Ports]"
  # COM5 by a name that survives re-plugging, as a line would write it.
  echo "COM5=/dev/serial/by-id/usb-torvane-vm-adapter0-if00-port0"
  for i in 1 2 3 4 5 6 7; do echo "COM$((5 + i))=/dev/ttyUSB$i"; done
  echo "COM13=/dev/ttyS1"
  echo "COM14=/dev/ttyS2"
  echo "COM15=/dev/ttyS3"
} >"$root/opt/torvane/ports.map"
cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do insmod /modules/$m.ko; done
n=0
while [ ! -e /dev/ttyUSB7 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
echo "@@LATENCY-BEFORE $(cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer)"
mkdir -p /dev/serial/by-id
ln -s ../../ttyUSB0 /dev/serial/by-id/usb-torvane-vm-adapter0-if00-port0
scenario=$(sed -n 's/.*torvane.boot=\([0-9]*\).*/\1/p' /proc/cmdline)
cd /opt/torvane
cli() { ./torvane-cli flash --program-dir /opt/torvane --platform Tessel_M1 --records none --json "$@"; }
show() { echo "@@BEGIN $1"; cat "$2"; echo "@@END $1"; }
up() { cut -d' ' -f1 /proc/uptime; }
if [ "$scenario" = 1 ]; then
  cli --image a.s3 --baud 921600 --ports COM5-COM12 --log-dir /tmp >/tmp/s1.json 2>&1 &
  cli_pid=$!
  # The latency timer while the station holds the port (ftdi_sio's sysfs).
  n=0
  while ! grep -q '"phase":"programming"' /tmp/s1.json && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
  echo "@@LATENCY $(cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer)"
  wait $cli_pid; echo "@@EXIT s1 $?"
  show s1 /tmp/s1.json
  cli --image a.s3 --baud 115200 --ports COM13 --no-log >/tmp/s2.json 2>&1; echo "@@EXIT s2 $?"
  show s2 /tmp/s2.json
  cli --image a.s3 --baud 921600 --ports COM14 --no-log >/tmp/s3.json 2>&1; echo "@@EXIT s3 $?"
  show s3 /tmp/s3.json
  # Auto mode: the jig on a 16550A starts the handset of its position 1.
  ./torvane-cli station --program-dir /opt/torvane --platform Tessel_M1 --records none --json \
    --image a.s3 --baud 921600 --ports COM5 --jig COM15 --no-log >/tmp/s6.json 2>&1 &
  cli_pid=$!
  n=0
  while ! grep -q '"event":"result"' /tmp/s6.json && [ $n -lt 400 ]; do sleep 0.1; n=$((n + 1)); done
  sleep 1
  kill -INT $cli_pid
  wait $cli_pid; echo "@@EXIT s6 $?"
  show s6 /tmp/s6.json
fi
if [ "$scenario" = 2 ]; then
  cli --image b.s3 --baud 921600 --ports COM5-COM12 --no-log >/tmp/s4.json 2>&1 &
  cli_pid=$!
  n=0
  while ! grep '"event":"progress"' /tmp/s4.json | grep '"port":"COM5"' | grep -q '"percent":[3-9][0-9]' &&
    [ $n -lt 900 ]; do sleep 0.1; n=$((n + 1)); done
  echo "@@UNPLUG $(up)"
  # How long the unplugged port's job takes to end (the host's 0.1 s poll included).
  n=0
  while ! grep '"event":"result"' /tmp/s4.json | grep -q '"port":"COM5"' && [ $n -lt 300 ]; do
    sleep 0.05; n=$((n + 1))
  done
  echo "@@GONE $(up)"
  wait $cli_pid; echo "@@EXIT s4 $?"
  show s4 /tmp/s4.json
  # The adapter comes back while a loop waits on its port; the loop is
  # stopped as soon as a job there passed, before the next one begins.
  (./torvane-cli flash --program-dir /opt/torvane --platform Tessel_M1 --records none --json --loop \
    --image b.s3 --baud 921600 --ports COM5 --no-log 2>&1 &
    echo $! >/tmp/s5.pid
    wait) | awk '{ print > "/tmp/s5.json"; fflush("/tmp/s5.json") }
      /"code":0,"event":"result"/ && !done { system("kill -TERM $(cat /tmp/s5.pid)"); done = 1 }' &
  reader=$!
  sleep 2
  echo "@@REPLUG $(up)"
  n=0
  while [ ! -s /tmp/s5.pid ] || kill -0 "$(cat /tmp/s5.pid)" 2>/dev/null && [ $n -lt 300 ]; do
    sleep 0.1; n=$((n + 1))
  done
  cli_pid=$(cat /tmp/s5.pid)
  kill -0 $cli_pid 2>/dev/null && { echo "@@STUCK s5"; kill -9 $cli_pid; }
  wait $reader
  show s5 /tmp/s5.json
fi
echo "@@DONE"
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"
echo "$tag: initramfs ready ($(du -k "$work/initrd.gz" | cut -f1) KB) after $((SECONDS - start)) s"

accel=tcg
# Each boot is bounded: a hung guest or a job that waits for ever fails the run.
boot_limit=${VM_SERIAL_BOOT_LIMIT:-120}
[ "${VM_SERIAL_KVM:-0}" = 1 ] && accel=kvm

# boot N COUNT [torvane-sim options]: starts COUNT handsets from COM5 on, boots the guest with
# scenario set N wired to them and waits for it to power off; the console
# text is $work/console-N.log, the dumps $work/flash-N/.
boot() {
  local n=$1 count=$2
  shift 2
  rm -f "$work/ready"
  "$build/sim/torvane-sim" --count "$count" --first-com 5 --types-dir data --out "$work/flash-$n" \
    --ready-file "$work/ready" "$@" >"$work/sim-$n.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
  [ -s "$work/ready" ] || { cat "$work/sim-$n.log"; fail "torvane-sim did not start"; }
  local args=() com dev
  while IFS='=' read -r com dev; do
    case $com in
      COM[0-9]*) ;;
      *) continue ;;
    esac
    local k=$((${com#COM} - 5))
    args+=(-chardev "serial,id=c$k,path=$dev")
    if [ "$k" -lt 8 ]; then
      args+=(-device "usb-serial,chardev=c$k,id=u$k")
    else
      args+=(-device "isa-serial,chardev=c$k,index=$((k - 7))")
    fi
  done <"$work/ready"
  local console="$work/console-$n.log"
  : >"$console"
  qemu-system-x86_64 -accel "$accel" -m 512 -smp 1 -display none -no-reboot -nodefaults \
    -kernel "$kdir/vmlinuz" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 8250.nr_uarts=4 torvane.boot=$n" \
    -chardev "file,id=con,path=$console" -serial chardev:con \
    -monitor "unix:$work/monitor-$n,server,nowait" \
    -device qemu-xhci,p2=8,p3=8 "${args[@]}" &
  qemu_pid=$!
  local unplugged=false replugged=false booted=$SECONDS
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ $((SECONDS - booted)) -gt "$boot_limit" ]; then
      kill "$qemu_pid"
      tail -40 "$console"
      cat "$work/replug.txt" 2>/dev/null || true
      fail "boot $n still ran after $boot_limit s"
    fi
    if [ "$n" = 2 ] && ! $unplugged && grep -q '^@@UNPLUG' "$console"; then
      echo "device_del u0" | socat - "UNIX-CONNECT:$work/monitor-$n" >/dev/null
      unplugged=true
    fi
    if [ "$n" = 2 ] && ! $replugged && grep -q '^@@REPLUG' "$console"; then
      echo "device_add usb-serial,chardev=c0,id=u0" | socat - "UNIX-CONNECT:$work/monitor-$n" >"$work/replug.txt"
      replugged=true
    fi
    sleep 0.1
  done
  wait "$qemu_pid" || true
  qemu_pid=
  kill -INT "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=
  grep -q '^@@DONE' "$console" || { tail -40 "$console"; fail "boot $n did not finish its scenarios"; }
}

# section NAME N: the text the guest printed between @@BEGIN NAME and @@END NAME.
section() { sed -n "/^@@BEGIN $1\r\?$/,/^@@END $1\r\?$/p" "$work/console-$2.log" | sed '1d;$d' | tr -d '\r'; }
exit_of() { sed -n "s/^@@EXIT $1 \([0-9]*\).*/\1/p" "$work/console-$2.log"; }
result_of() { section "$1" "$2" | grep '"event":"result"' | grep "\"port\":\"$3\""; }
equals() { cmp -s "$work/$1.bin" "$work/flash-$2/COM$3.flash.bin"; }

status=0
# check TEXT CONDITION: says whether CONDITION holds. Without pipefail: a
# grep -q that has seen enough ends its pipe early.
check() {
  if (set +o pipefail; eval "$2"); then
    echo "$tag: ok: $1"
  else
    echo "$tag: MISMATCH: $1"
    status=1
  fi
}

began=$SECONDS
boot 1 10 --station-line COM15 --jig-positions 1 --jig-seat-ms 4000
echo "$tag: boot 1 (8 FTDI handsets, three 16550A ports) took $((SECONDS - began)) s"
check "s1: exit code 0" '[ "$(exit_of s1 1)" = 0 ]'
for com in 5 6 7 8 9 10 11 12; do
  check "s1: COM$com DOWNLOAD OK, read back" \
    'result_of s1 1 COM'$com' | grep -q "\"code\":0" && result_of s1 1 COM'$com' | grep -q "\"verify_after\":true"'
  check "s1: COM$com flash equals the image" "equals a 1 $com"
done
vm_seconds=$(section s1 1 | grep '"event":"summary"' | grep -o '"seconds":[0-9.]*' | cut -d: -f2 | tr '\n' ' ')
echo "$tag: s1: job seconds through ftdi_sio: $vm_seconds"
echo "$tag: s1: FTDI latency timer $(grep '^@@LATENCY' "$work/console-1.log" | tr -d '\r@' | tr '\n' ' ')"
check "s1: the FTDI latency timer is 1 ms while the station holds the port" \
  'tr -d "\r" <"$work/console-1.log" | grep -qx "@@LATENCY 1"'
check "s2: 16550A at 115200: exit code 0" '[ "$(exit_of s2 1)" = 0 ]'
check "s2: COM13 flash equals the image" "equals a 1 13"
echo "$tag: s2: job seconds through 8250 at 115200: $(section s2 1 | grep '"event":"summary"' |
  grep -o '"seconds":[0-9.]*' | cut -d: -f2)"
check "s3: 921600 on a 16550A: ERR_COM" '[ "$(exit_of s3 1)" = 2 ]'
check "s3: the refusal names the port and the rate it keeps" \
  'result_of s3 1 COM14 | grep -q "/dev/ttyS2 cannot run at 921600 (the driver keeps 115200)"'
check "s3: refused at the open, before the handset heard a byte" \
  'result_of s3 1 COM14 | grep -q "\"phase\":\"open\"" && [ ! -s "$work/flash-1/COM14.commands.jsonl" ]'
check "s3: nothing flashed" '[ ! -s "$work/flash-1/COM14.ranges.txt" ]'

# The jig's words, without its polls: the start, the station's OK, one pass
# and the jig's end.
jig_words=$(grep -v '"answer":"NR01","line":"RD01"' "$work/flash-1/COM15.jig.jsonl" |
  sed 's/.*"answer":"\([^"]*\)".*"line":"\([^"]*\)".*/\2>\1/; s/\\r\\n$//' | tr '\n' ' ')
echo "$tag: s6: jig words: $jig_words"
check "s6: station mode: COM5 DOWNLOAD OK" 'result_of s6 1 COM5 | grep -q "\"code\":0"'
check "s6: the jig heard RD01>ST01 OK01> PS01>TE01, nothing else" \
  '[ "$jig_words" = "RD01>ST01 OK01> PS01>TE01 " ]'

began=$SECONDS
boot 2 8
echo "$tag: boot 2 (unplug and re-plug) took $((SECONDS - began)) s"
check "s4: COM5 fails with device gone" \
  'result_of s4 2 COM5 | grep -q "\"code\":2" && result_of s4 2 COM5 | grep -q "device gone"'
for com in 6 7 8 9 10 11 12; do
  check "s4: COM$com DOWNLOAD OK, flash equals the image" \
    'result_of s4 2 COM'$com' | grep -q "\"code\":0" && equals b 2 '$com
done
check "s5: after device_add the loop's next job on COM5 is DOWNLOAD OK" \
  'section s5 2 | grep "\"event\":\"result\"" | grep -q "\"code\":0"'
check "s5: COM5 flash equals the image" "equals b 2 5"
echo "$tag: s5: COM5 results before the pass: $(section s5 2 | grep '"event":"result"' | grep -c -v '"code":0')"
# How long after the unplug was asked for its job ended, on the guest's clock.
unplug_at=$(sed -n 's/^@@UNPLUG \([0-9.]*\).*/\1/p' "$work/console-2.log")
gone_at=$(sed -n 's/^@@GONE \([0-9.]*\).*/\1/p' "$work/console-2.log")
late=$(awk -v g="${gone_at:-999}" -v u="${unplug_at:-0}" 'BEGIN {printf "%.2f", g - u}')
echo "$tag: s4: COM5 ended ${late} s after the unplug was asked for"
check "s4: the unplugged job ended within 3 s" "awk -v l=$late 'BEGIN {exit !(l < 3)}'"

# The same jobs on this host's pseudo-terminals, for the ratio.
mkdir -p "$work/station"
cp data/* "$work/station/"
rm -f "$work/ready"
"$build/sim/torvane-sim" --count 8 --first-com 5 --program-dir "$work/station" --types-dir data \
  --ready-file "$work/ready" >"$work/sim-pty.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
"$build/cli/torvane-cli" flash --program-dir "$work/station" --platform Tessel_M1 --records none --json \
  --no-log --image "$work/a.s3" --baud 921600 --ports COM5-COM12 >"$work/pty.json" 2>&1 || status=1
kill -INT "$sim_pid"
wait "$sim_pid" || true
sim_pid=
pty_seconds=$(grep '"event":"summary"' "$work/pty.json" | grep -o '"seconds":[0-9.]*' | cut -d: -f2 | tr '\n' ' ')
echo "$tag: the same jobs on ptys: $pty_seconds"
awk -v v="$vm_seconds" -v p="$pty_seconds" 'BEGIN {
  n = split(v, a, " "); split(p, b, " "); sv = 0; sp = 0
  for (i = 1; i <= n; i++) { sv += a[i]; sp += b[i] }
  if (n > 0 && sv > 0) printf "vm-serial: %d KB jobs: ftdi_sio at %.2f of the pty speed (mean %.2f s against %.2f s)\n", ENVIRON["kb"], sp / sv, sv / n, sp / n }'

echo "$tag: $([ $status = 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
exit $status
