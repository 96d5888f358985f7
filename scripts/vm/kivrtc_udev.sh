#!/bin/bash
# In the test VM: runs a program while systemd-udevd runs in the guest with kivrtc's rule
# among its rules, then stops udevd. udevd and udevadm refuse to act in a chroot unless told.
#   kivrtc_udev.sh RULE PROGRAM [ARGS...]
set -u
rule=$1
shift
export SYSTEMD_IGNORE_CHROOT=1
mkdir -p /run/udev/rules.d
cp "$rule" /run/udev/rules.d/
/lib/systemd/systemd-udevd --daemon || { echo "kivrtc_udev: systemd-udevd did not start"; exit 1; }
udevadm settle -t 10
"$@"
status=$?
udevadm control --exit
rm -f "/run/udev/rules.d/$(basename "$rule")"
exit $status
