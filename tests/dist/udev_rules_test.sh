#!/usr/bin/env bash
# The udev rules of dist/ against fake USB device chains: `udevadm test` in a mount namespace of
# its own whose /sys is a small made-up tree (a root hub, a hub, a printer, its interface and
# its lpN) and whose rule directories hold only the rule under test, so neither the host's
# devices nor its rules take part. Only a printer whose own USB device has vendor 5e2d may get
# uaccess or kivrtc-sync@lpN.service; a hub of vendor 5e2d above another vendor's printer must not
# lend it its vendor.
#   udev_rules_test.sh SOURCE_DIR
# Exit 77 (a skip) without root, unshare or udevadm.
set -euo pipefail
src=$1

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (a mount namespace)"
command -v unshare >/dev/null || skip "unshare is not installed"
command -v udevadm >/dev/null || skip "udevadm is not installed (package udev)"

if [ "${1:-}" != --inside ]; then
  failures=0
  # rule, hub's vendor, printer's vendor, what the printer's lp0 must get ("" for nothing).
  while read -r rule hub printer want; do
    [ -n "$rule" ] || continue
    [ "$want" = - ] && want=""
    got=$(unshare --mount --propagation private bash "$0" --inside "$src/dist/$rule" "$hub" "$printer") || {
      echo "FAIL: $rule, printer $printer behind hub $hub: udevadm test failed:"
      echo "$got"
      failures=$((failures + 1))
      continue
    }
    if [ "$got" = "$want" ]; then
      echo "ok: $rule, printer $printer behind hub $hub: ${want:-nothing}"
    else
      echo "FAIL: $rule, printer $printer behind hub $hub: got '${got}', want '${want}'"
      failures=$((failures + 1))
    fi
  done <<'CASES'
60-kiv-rtc.rules     1d6b 5e2d uaccess
60-kiv-rtc.rules     5e2d 5e2d uaccess
60-kiv-rtc.rules     5e2d 0bda -
60-kiv-rtc.rules     0bda 0bda -
61-kivrtc-sync.rules 1d6b 5e2d kivrtc-sync@lp0.service,systemd
61-kivrtc-sync.rules 5e2d 5e2d kivrtc-sync@lp0.service,systemd
61-kivrtc-sync.rules 5e2d 0bda -
61-kivrtc-sync.rules 0bda 0bda -
CASES
  [ "$failures" -eq 0 ] || exit 1
  exit 0
fi

# Inside the namespace: a made-up /sys, an empty /dev and /run, and only the rule under test.
rule=$2 hub=$3 printer=$4
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mount -t tmpfs none /sys
mount -t tmpfs none /run
mount -t tmpfs none /dev
empty=$(mktemp -d)
for d in /etc/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d; do
  [ -d "$d" ] && mount --bind "$empty" "$d"
done
mkdir -p /run/udev/rules.d
cp "$rule" /run/udev/rules.d/

mkdir -p /sys/bus/usb/devices /sys/class/usbmisc
usb_device() { # DIR VENDOR PRODUCT
  mkdir -p "$1"
  echo DEVTYPE=usb_device >"$1/uevent"
  ln -s /sys/bus/usb "$1/subsystem"
  echo "$2" >"$1/idVendor"
  echo "$3" >"$1/idProduct"
  echo 0100 >"$1/bcdDevice"
  echo "SN$2$3" >"$1/serial"
}
top=/sys/devices/platform/dummy_hcd.0/usb1
usb_device "$top" 1d6b 0002
usb_device "$top/1-1" "$hub" 0101
usb_device "$top/1-1/1-1.2" "$printer" 0201
interface=$top/1-1/1-1.2/1-1.2:1.0
mkdir -p "$interface"
printf 'DEVTYPE=usb_interface\nINTERFACE=7/1/2\n' >"$interface/uevent"
ln -s /sys/bus/usb "$interface/subsystem"
echo 07 >"$interface/bInterfaceClass"
echo 01 >"$interface/bInterfaceSubClass"
echo 02 >"$interface/bInterfaceProtocol"
echo 00 >"$interface/bInterfaceNumber"
lp=$interface/usbmisc/lp0
mkdir -p "$lp"
printf 'MAJOR=180\nMINOR=0\nDEVNAME=usb/lp0\n' >"$lp/uevent"
ln -s /sys/class/usbmisc "$lp/subsystem"
echo 180:0 >"$lp/dev"
ln -s "$lp" /sys/class/usbmisc/lp0

# A made-up tree is on tmpfs, not sysfs; udevadm refuses it unless told; and it would not act in
# a chroot (the fresh-machine step runs the tests in one).
SYSTEMD_DEVICE_VERIFY_SYSFS=0 SYSTEMD_IGNORE_CHROOT=1 \
  udevadm test --action=add /sys/class/usbmisc/lp0 >"$log" 2>&1 || { cat "$log"; exit 1; }
grep -q "Reading rules file: /run/udev/rules.d/$(basename "$rule")" "$log" || { cat "$log"; exit 1; }
# The device's properties close the output: its tags and what it asks systemd for.
tags=$(sed -n 's/^TAGS=:\(.*\):$/\1/p' "$log" | tr : '\n')
wants=$(sed -n 's/^SYSTEMD_WANTS=//p' "$log" | tr ' ' '\n')
printf '%s\n' "$tags" "$wants" | sed '/^$/d' | sort | paste -sd,
