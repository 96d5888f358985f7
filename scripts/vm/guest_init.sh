#!/bin/busybox sh
# /init of the test VM's initramfs. Loads the USB modules, mounts the host's root read-only
# over 9p, and runs the command named by kiv.run= (a path on the host) chrooted into it.
# With kiv.root=DEVICE it boots the ext4 root on DEVICE instead (its /sbin/init, systemd).
# Reports on the second serial port, which carries nothing else:
#   KIV-DONE <exit status>   or   KIV-FAIL <reason>
/bin/busybox --install -s /bin
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "KIV-VM: init reached"

results=/dev/ttyS1
fail() {
  echo "KIV-VM: $*"
  echo "KIV-FAIL $*" >"$results"
  poweroff -f
}

while read -r module params; do
  # shellcheck disable=SC2086 # the parameters are words of their own
  insmod "/lib/modules/$module" $params || fail "insmod $module failed"
done </etc/kiv-modules

run=
root=
for arg in $(cat /proc/cmdline); do
  case "$arg" in
    kiv.run=*) run="${arg#kiv.run=}" ;;
    kiv.root=*) root="${arg#kiv.root=}" ;;
  esac
done

if [ -n "$root" ]; then
  mkdir -p /newroot
  mount -t ext4 -o rw "$root" /newroot || fail "cannot mount the root file system $root"
  [ -L /newroot/sbin/init ] || [ -x /newroot/sbin/init ] || fail "$root has no /sbin/init"
  for m in dev proc sys; do
    mount --move "/$m" "/newroot/$m" || fail "cannot move /$m into the root file system"
  done
  echo "KIV-VM: starting /sbin/init of $root"
  exec switch_root /newroot /sbin/init
fi
[ -n "$run" ] || fail "no kiv.run= on the kernel command line"

mount -t configfs none /sys/kernel/config || fail "cannot mount configfs"

host=/host
mkdir -p "$host"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot "$host" ||
  fail "cannot mount the host's root over 9p"
mount --rbind /proc "$host/proc" && mount --rbind /sys "$host/sys" &&
  mount --rbind /dev "$host/dev" && mount -t tmpfs tmpfs "$host/tmp" ||
  fail "cannot mount /proc, /sys, /dev, /tmp inside the host's root"
# A private /run: the host's is read-only here, and the guest's programs may want to write it.
mount -t tmpfs tmpfs "$host/run" || fail "cannot mount /run inside the host's root"

[ -x "$host$run" ] || fail "$run is not an executable file on the host"
echo "KIV-VM: running $run"
env -i KIV_VM_RESULTS=$results HOME=/tmp TMPDIR=/tmp PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  chroot "$host" "$run"
status=$?
echo "KIV-VM: $run exited with status $status"
echo "KIV-DONE $status" >"$results"
sync
poweroff -f
