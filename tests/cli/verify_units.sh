#!/bin/bash
# systemd-analyze verify on the units as installed, naming the built kivrtc: any complaint
# (an unknown key is only a warning to systemd) fails the test.
set -u
source_dir=$1
bindir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for unit in kivrtc-sync@.service kivrtc-sync.service; do
  sed "s|@KIVRTC_BINDIR@|$bindir|" "$source_dir/dist/$unit.in" >"$work/$unit"
done
cp "$source_dir/dist/kivrtc-sync.timer" "$work/"
# A template is checked through an instance, as udev asks for one.
ln -s kivrtc-sync@.service "$work/kivrtc-sync@lp0.service"
output=$(cd "$work" && systemd-analyze verify --man=no ./kivrtc-sync@lp0.service \
  ./kivrtc-sync.service ./kivrtc-sync.timer 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$output" ]; then
  echo "systemd-analyze verify (status $status):"
  echo "$output"
  exit 1
fi
# The rule asks for the unit that exists, by the node's kernel name.
grep -q 'ENV{SYSTEMD_WANTS}+="kivrtc-sync@%k.service"' "$source_dir/dist/61-kivrtc-sync.rules" ||
  { echo "the rule asks for no kivrtc-sync@ unit"; exit 1; }
echo "units verified"
