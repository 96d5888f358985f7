#!/bin/bash
# In the systemd test VM, as /usr/local/libexec/kiv-vm/guest_run.sh (kiv-vm-test.service): runs
# the test program as a step, reports on the result channel and powers the VM off.
export KIV_VM_RESULTS=/dev/ttyS1
echo "KIV-VM: multi-user.target reached" >/dev/console
dir=$(dirname "$0")
source "$dir/guest_steps.sh"
KIV_STEP_TIMEOUT=180 step systemd_sync "$dir/vm_systemd_sync" --gtest_color=no
echo "KIV-DONE $failed" >"$KIV_VM_RESULTS"
sync
systemctl poweroff --force --force
