#!/bin/bash
# systemd-analyze verify on the units as installed, naming the built kivrtc: any complaint
# (an unknown key is only a warning to systemd) fails the test.
set -u
source_dir=$1
bindir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for unit in kivrtc-sync@.service kivrtc-sync.service kivrtc-metrics.service; do
  sed -e "s|@KIVRTC_BINDIR@|$bindir|" -e "s|@KIVRTC_DATADIR@|/usr/share/kivrtc|" \
    -e "s|@KIVRTC_SYSCONFDIR@|/etc/kivrtc|" "$source_dir/dist/$unit.in" >"$work/$unit"
done
cp "$source_dir/dist/kivrtc-sync.timer" "$source_dir/dist/kivrtc-metrics.timer" "$work/"
# A template is checked through an instance, as udev asks for one.
ln -s kivrtc-sync@.service "$work/kivrtc-sync@lp0.service"
output=$(cd "$work" && systemd-analyze verify --man=no ./kivrtc-sync@lp0.service \
  ./kivrtc-sync.service ./kivrtc-sync.timer ./kivrtc-metrics.service \
  ./kivrtc-metrics.timer 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$output" ]; then
  echo "systemd-analyze verify (status $status):"
  echo "$output"
  exit 1
fi
# The rule asks for the unit that exists, by the node's kernel name.
grep -q 'ENV{SYSTEMD_WANTS}+="kivrtc-sync@%k.service"' "$source_dir/dist/61-kivrtc-sync.rules" ||
  { echo "the rule asks for no kivrtc-sync@ unit"; exit 1; }
# The metrics unit reads only: it may be no more exposed than the unit that sets clocks.
exposure() {
  (cd "$work" && systemd-analyze security --offline=true --no-pager "./$1" 2>&1) |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p'
}
metrics=$(exposure kivrtc-metrics.service)
sync=$(exposure kivrtc-sync.service)
echo "systemd-analyze security: kivrtc-metrics.service $metrics, kivrtc-sync.service $sync"
if [ -z "$metrics" ] || [ -z "$sync" ] || ! awk -v m="$metrics" -v s="$sync" 'BEGIN { exit !(m <= s) }'; then
  echo "the metrics unit is more exposed than the sync unit (or no level was given)"
  exit 1
fi
# Every unit the build installs is among those checked.
for unit in "$source_dir"/dist/kivrtc*.service.in "$source_dir"/dist/kivrtc*.timer; do
  name=$(basename "$unit" .in)
  [ -e "$work/$name" ] || { echo "$name is not verified here"; exit 1; }
done
echo "units verified"
