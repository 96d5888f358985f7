#!/bin/bash
# Inside the test VM: runs a command while systemd-udevd runs in the guest, started from the
# host's root inside the guest's chroot (it refuses a chroot unless SYSTEMD_IGNORE_CHROOT is
# set), so the command sees udev's events, which come after udev applied its rules.
set -u
export SYSTEMD_IGNORE_CHROOT=1
udevd=/lib/systemd/systemd-udevd
[ -x "$udevd" ] || { echo "guest_udevd: $udevd is missing (package udev)"; exit 1; }
"$udevd" --daemon || { echo "guest_udevd: systemd-udevd did not start"; exit 1; }
for _ in $(seq 50); do
  [ -S /run/udev/control ] && break
  sleep 0.1
done
[ -S /run/udev/control ] || { echo "guest_udevd: no /run/udev/control after 5 s"; exit 1; }
"$@"
status=$?
udevadm control --exit
exit "$status"
