#!/bin/bash
# kiv-rtc-sim-plug: plugs a simulated KIV machine into this PC through the kernel's own USB
# stack, so that what happens when a real machine is plugged in happens for it: usblp makes
# /dev/usb/lpN, udev applies the rules, systemd starts kivrtc-sync@lpN.service. The machine is a
# USB printer gadget of vendor 5e2d on the dummy_hcd controller, answered by kiv-rtc-sim
# --gadget; it is unplugged on Ctrl+C (or after --seconds) and everything made is removed.
# Needs root and the kernel modules dummy_hcd and usb_f_printer (Debian's kernels have both).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: kiv-rtc-sim-plug [--serial SERIAL] [--seconds S] [-- MACHINE OPTIONS]
       kiv-rtc-sim-plug -h | --help | --version
Plugs one simulated KIV machine into this PC as a USB device (vendor 5e2d, on the dummy_hcd
controller), served by kiv-rtc-sim, until Ctrl+C or S seconds; then unplugs it.
  --serial SERIAL  its USB serial (default SIM0001)
  --seconds S      unplug it after S seconds (default: on Ctrl+C)
  -h, --help, --version
  MACHINE OPTIONS  passed to kiv-rtc-sim as they are (kiv-rtc-sim --help lists them)
Needs root, and the kernel modules dummy_hcd and usb_f_printer.
EOF
}

say() { echo "kiv-rtc-sim-plug: $*"; }
die() {
  echo "kiv-rtc-sim-plug: $*" >&2
  exit 1
}

serial=SIM0001
seconds=
sim_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --serial) [ $# -ge 2 ] || { usage >&2; exit 2; }; serial=$2; shift 2 ;;
    --serial=*) serial=${1#*=}; shift ;;
    --seconds) [ $# -ge 2 ] || { usage >&2; exit 2; }; seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --) shift; sim_args=("$@"); break ;;
    -h | --help) usage; exit 0 ;;
    --version) echo "kiv-rtc-sim-plug $(kiv-rtc-sim --version | sed 's/^kiv-rtc-sim //')"; exit 0 ;;
    *) echo "kiv-rtc-sim-plug: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $serial =~ ^[A-Za-z0-9._-]{1,32}$ ]] || die "the serial must be 1 to 32 letters, digits, dots, dashes or underscores"
[ -z "$seconds" ] || [[ $seconds =~ ^[0-9]+$ ]] || die "--seconds needs a whole number of seconds"
[ "$(id -u)" -eq 0 ] || die "needs root: it makes a USB device in the kernel (sudo kiv-rtc-sim-plug)"
command -v kiv-rtc-sim >/dev/null || die "kiv-rtc-sim is not installed"

for module in dummy_hcd usb_f_printer; do
  [ -d "/sys/module/$module" ] || modprobe "$module" 2>/dev/null ||
    die "the kernel module $module cannot be loaded (modprobe $module); Debian's kernels have it"
done
configfs=/sys/kernel/config
mountpoint -q "$configfs" || mount -t configfs none "$configfs" || die "cannot mount configfs on $configfs"

# A controller whose device side no gadget uses yet.
udc=""
for candidate in /sys/class/udc/*; do
  [ -e "$candidate" ] || continue
  name=${candidate##*/}
  grep -qxF "$name" "$configfs"/usb_gadget/*/UDC 2>/dev/null || { udc=$name; break; }
done
[ -n "$udc" ] || die "no free USB device controller (dummy_hcd's are all in use)"

gadget=$configfs/usb_gadget/kiv-rtc-sim-plug-$$
function=$gadget/functions/printer.machine
sim_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [ -e "$gadget/UDC" ] && [ -n "$(cat "$gadget/UDC" 2>/dev/null)" ]; then
    echo >"$gadget/UDC" 2>/dev/null || true
    say "unplugged"
  fi
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -f "$gadget/configs/c.1/printer.machine"
  for dir in configs/c.1/strings/0x409 configs/c.1 functions/printer.machine strings/0x409 ""; do
    [ -d "$gadget/$dir" ] && rmdir "$gadget/$dir" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 0' INT TERM

mkdir "$gadget" "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/configs/c.1/strings/0x409" "$function"
echo 0x5e2d >"$gadget/idVendor"
echo 0xa001 >"$gadget/idProduct"
echo "kivRtcUtil" >"$gadget/strings/0x409/manufacturer"
echo "Simulated RTC" >"$gadget/strings/0x409/product"
echo "$serial" >"$gadget/strings/0x409/serialnumber"
echo "printer" >"$gadget/configs/c.1/strings/0x409/configuration"
echo 100 >"$gadget/configs/c.1/MaxPower"
# The printer function sends its string's length where the host expects the whole field's, two
# length bytes included: two characters more make the host's copy whole.
echo -n "MFG:KIV;MDL:RTC;  " >"$function/pnp_string"
ln -s "$function" "$gadget/configs/c.1/printer.machine"

before=$(ls /dev/g_printer* 2>/dev/null || true)
echo "$udc" >"$gadget/UDC"
node=""
for _ in $(seq 100); do
  for n in /dev/g_printer*; do
    [ -e "$n" ] && ! grep -qxF "$n" <<<"$before" && node=$n
  done
  [ -n "$node" ] && break
  sleep 0.05
done
[ -n "$node" ] || die "no /dev/g_printerN appeared for the gadget"
# The machine's firmware answers as soon as its node is there, as a machine's does.
kiv-rtc-sim --gadget "$node" "${sim_args[@]}" &
sim_pid=$!

# The PC's side: the usblp node of the device behind this controller.
controller=dummy_hcd.${udc##*.}
lp=""
for _ in $(seq 200); do
  for link in /sys/class/usbmisc/lp*; do
    [ -e "$link" ] && [[ $(readlink "$link") == */"$controller"/* ]] && lp=/dev/usb/${link##*/}
  done
  [ -n "$lp" ] && [ -e "$lp" ] && break
  kill -0 "$sim_pid" 2>/dev/null || die "kiv-rtc-sim ended"
  sleep 0.05
done
[ -n "$lp" ] || die "the PC did not take the machine up (no usblp device behind $controller)"
say "plugged in: serial $serial on $lp; unplug with Ctrl+C${seconds:+ (or in $seconds s)}"
if [ -n "$seconds" ]; then
  sleep "$seconds" &
  wait $! || true
else
  wait "$sim_pid" || true
fi
