#!/usr/bin/env bash
# Boots Debian's own kernel under QEMU with a small initramfs and runs one host program inside it,
# on a kernel that has the USB stack this machine's kernel lacks (dummy_hcd, the printer gadget,
# usblp). The guest sees the host's root read-only over 9p and runs the program chrooted into it;
# with --disk it boots the root file system in IMAGE instead (its own /sbin/init, systemd), which
# reports on the second serial port itself.
#
#   run_vm.sh --cache DIR (--run PROGRAM | --disk IMAGE) [--out DIR] [--boot-timeout S] [--timeout S]
#
# The kernel package, its extracted modules and the initramfs are kept in the cache directory and
# reused; only a missing kernel is fetched (apt-get download). Ends within --timeout seconds.
# Exit status 0 only when the guest ran PROGRAM and it exited 0; otherwise a readable reason.
#   KIV_VM_STOP_PGID=N  a process group held stopped (SIGSTOP, then SIGCONT) while the guest
#                       runs: scripts/test.sh's builds, beside which the emulated machine's
#                       replies stall for milliseconds
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$script_dir/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=vm_options.sh
. "$script_dir/vm_options.sh"

cache=
run=
disk=
out=
boot_timeout=90
total_timeout=240

die() {
  echo "vm: FAILED: $*" >&2
  # The next run starts afresh in $out; a failure's logs stay beside it until the next failure.
  if [ -n "${out:-}" ] && [ -d "$out" ]; then
    rm -rf "$out.failed" && cp -r "$out" "$out.failed" && echo "vm: logs kept in $out.failed" >&2
  fi
  exit 1
}

vm_options --cache=cache --run=run --disk=disk --out=out --boot-timeout=boot_timeout \
  --timeout=total_timeout -- "$@"
[ -n "$cache" ] && { [ -n "$run" ] || [ -n "$disk" ]; } && { [ -z "$run" ] || [ -z "$disk" ]; } || vm_usage
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
out=${out:-$cache/run}

if [ -n "$disk" ]; then
  [ -f "$disk" ] || die "$disk is not a disk image"
else
  case "$run" in
    /*) ;;
    *) die "--run needs an absolute path (the guest resolves it inside the host's root)" ;;
  esac
  [ -x "$run" ] || die "$run is not an executable file"
  case "$run" in
    /tmp/* | /proc/* | /sys/* | /dev/* | /run/*)
      die "$run lies under a directory that the guest mounts afresh (/tmp, /proc, /sys, /dev, /run); use a build tree elsewhere" ;;
  esac
fi

now_us() { echo "${EPOCHREALTIME/./}"; }
seconds() { printf '%d.%01d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }

# Tools -----------------------------------------------------------------------------------------

static_busybox() {
  local bb
  bb=$(command -v busybox 2>/dev/null) || return 1
  # A dynamically linked busybox (package busybox) cannot run in an initramfs without libraries.
  ! LC_ALL=C readelf -l "$bb" 2>/dev/null | grep -q 'program interpreter'
}

missing_tools() {
  local t
  for t in qemu-system-x86_64 cpio depmod modprobe gzip dpkg-deb apt-get apt-cache readelf flock timeout; do
    command -v "$t" >/dev/null 2>&1 || echo "$t"
  done
  static_busybox || echo "busybox (static, package busybox-static)"
}

missing=$(missing_tools)
if [ -n "$missing" ]; then
  echo "vm: missing tools: ${missing//$'\n'/, }; running scripts/install-deps.sh"
  bash "$repo_dir/scripts/install-deps.sh" ||
    die "could not install the VM test's packages (see above); needed: ${missing//$'\n'/, }"
  missing=$(missing_tools)
  [ -z "$missing" ] || die "still missing after install-deps: ${missing//$'\n'/, }"
fi
busybox_bin=$(command -v busybox)

# Kernel ----------------------------------------------------------------------------------------

# Modules the guest loads, with their dependencies resolved from the package's own tree
# (virtio_blk and ext4 for a --disk root; ext4's checksums need crc32c, which it does not name).
wanted_modules=(dummy_hcd usb_f_printer usblp virtio_pci 9pnet_virtio 9p virtio_blk crc32c_generic ext4)
declare -A module_params=([dummy_hcd]="num=2")

kernel_dir=$cache/kernel

apt_as=()
[ "$(id -u)" -eq 0 ] && apt_as=(-o APT::Sandbox::User=root)

kernel_package() {
  # The kernel that Debian's metapackage currently points at, e.g. linux-image-6.1.0-50-amd64.
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][0-9.]*-[0-9]*-amd64\)$/\1/p' | head -n1
}

fetch_kernel() {
  local pkg dl deb extract version m line path name
  pkg=$(kernel_package)
  if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
    echo "vm: apt knows no linux-image-amd64; running apt-get update"
    apt-get update -qq || true
    pkg=$(kernel_package)
  fi
  [ -n "$pkg" ] || die "apt offers no Debian kernel package (apt-cache depends linux-image-amd64 names none); is apt configured for Debian 12 and reachable?"

  dl=$cache/download
  rm -rf "$dl" && mkdir -p "$dl"
  echo "vm: downloading $pkg"
  (cd "$dl" && apt-get download -qq "${apt_as[@]}" "$pkg") || true
  deb=$(ls "$dl"/"$pkg"_*.deb 2>/dev/null | head -n1 || true)
  if [ -z "$deb" ] && [ "$(id -u)" -eq 0 ]; then
    echo "vm: download failed; running apt-get update and retrying"
    apt-get update -qq || true
    pkg=$(kernel_package)
    (cd "$dl" && apt-get download -qq "${apt_as[@]}" "$pkg") || true
    deb=$(ls "$dl"/"$pkg"_*.deb 2>/dev/null | head -n1 || true)
  fi
  [ -n "$deb" ] || die "apt-get download $pkg failed: no network to the Debian mirrors, or the package is gone"

  extract=$cache/extract
  rm -rf "$extract"
  dpkg-deb -x "$deb" "$extract" || die "dpkg-deb -x $deb failed"
  version=$(ls "$extract/lib/modules" | head -n1)
  [ -n "$version" ] && [ -f "$extract/boot/vmlinuz-$version" ] ||
    die "$deb holds no kernel image and module tree"
  depmod -b "$extract" "$version" || die "depmod -b failed on the extracted kernel"

  local staging=$cache/kernel.new
  rm -rf "$staging" && mkdir -p "$staging/modules"
  cp "$extract/boot/vmlinuz-$version" "$staging/vmlinuz"
  declare -A seen=()
  : >"$staging/modules.list"
  for m in "${wanted_modules[@]}"; do
    # -C /dev/null: the host's modprobe.d options are no business of the guest.
    modprobe -C /dev/null -d "$extract" -S "$version" --show-depends "$m" >"$staging/deps" ||
      die "module $m is missing from $pkg"
    while read -r line; do
      case "$line" in
        insmod\ *) ;;
        *) continue ;;
      esac
      path=${line#insmod }
      path=${path%% *}
      name=$(basename "$path")
      [ -n "${seen[$name]:-}" ] && continue
      seen[$name]=1
      cp "$path" "$staging/modules/$name"
      local short=${name%.ko}
      short=${short//-/_}
      echo "$name ${module_params[$short]:-}" >>"$staging/modules.list"
    done <"$staging/deps"
  done
  rm -f "$staging/deps"
  echo "$pkg $version" >"$staging/version"
  echo "${wanted_modules[*]}" >"$staging/wanted"
  rm -rf "$kernel_dir" && mv "$staging" "$kernel_dir"
  rm -rf "$extract" "$dl"
  echo "vm: kernel $version ready ($(wc -l <"$kernel_dir/modules.list") modules)"
}

# Initramfs -------------------------------------------------------------------------------------

initramfs=$cache/initramfs.cpio.gz

build_initramfs() {
  local inputs stamp stage
  inputs=$(cat "$script_dir/guest_init.sh" "$busybox_bin" "$kernel_dir/modules.list" "$kernel_dir/version" |
    sha256sum | cut -d' ' -f1)
  stamp=$cache/initramfs.inputs
  if [ -f "$initramfs" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$inputs" ]; then
    return
  fi
  stage=$cache/initramfs.stage
  rm -rf "$stage"
  mkdir -p "$stage"/{bin,dev,etc,proc,sys,host,lib/modules}
  cp "$busybox_bin" "$stage/bin/busybox"
  cp "$script_dir/guest_init.sh" "$stage/init"
  chmod 755 "$stage/init" "$stage/bin/busybox"
  cp "$kernel_dir"/modules/*.ko "$stage/lib/modules/"
  cp "$kernel_dir/modules.list" "$stage/etc/kiv-modules"
  (cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -1 >"$initramfs.new") ||
    die "could not build the initramfs"
  mv "$initramfs.new" "$initramfs"
  echo "$inputs" >"$stamp"
  rm -rf "$stage"
}

exec 9>"$cache/lock"
flock 9
# A kernel cached for another module list is taken again.
[ -f "$kernel_dir/version" ] && [ "$(cat "$kernel_dir/wanted" 2>/dev/null)" = "${wanted_modules[*]}" ] ||
  fetch_kernel
build_initramfs
flock -u 9

# Boot ------------------------------------------------------------------------------------------

rm -rf "$out" && mkdir -p "$out"
console=$out/console.log
results=$out/results.txt
: >"$console"
: >"$results"

last_console() {
  echo "vm: last console lines ($console):" >&2
  tail -n "${1:-40}" "$console" | tr -d '\r' | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/^/  | /' >&2
}

read -r kernel_pkg kernel_version <"$kernel_dir/version"
if [ -n "$disk" ]; then
  echo "vm: booting $kernel_version ($kernel_pkg) under QEMU/TCG with the root file system of $disk"
  guest=(-drive "file=$disk,if=virtio,format=raw" -append "console=ttyS0 loglevel=4 panic=-1 oops=panic kiv.root=/dev/vda")
else
  echo "vm: booting $kernel_version ($kernel_pkg) under QEMU/TCG; running $run"
  guest=(-append "console=ttyS0 loglevel=4 panic=-1 oops=panic kiv.run=$run"
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap)
fi

held=${KIV_VM_STOP_PGID:-}
release_held() {
  [ -z "$held" ] || kill -CONT -- "-$held" 2>/dev/null || true
  held=
}
[ -z "$held" ] || kill -STOP -- "-$held" 2>/dev/null || true
start=$(now_us)
timeout -k 5 "$total_timeout" qemu-system-x86_64 \
  -accel tcg -cpu max -smp 2 -m 512 -net none -nographic -no-reboot -monitor none \
  -serial "file:$console" -serial "file:$results" \
  -kernel "$kernel_dir/vmlinuz" -initrd "$initramfs" "${guest[@]}" \
  </dev/null >"$out/qemu.log" 2>&1 &
qemu_pid=$!
trap 'kill "$qemu_pid" 2>/dev/null || true; release_held' EXIT

boot_us=
ready_us=
while kill -0 "$qemu_pid" 2>/dev/null; do
  # A booted system says so on its console when its test begins.
  if [ -n "$boot_us" ] && [ -z "$ready_us" ] && grep -q 'KIV-VM: multi-user.target reached' "$console"; then
    ready_us=$(($(now_us) - start))
    echo "vm: boot to multi-user.target took $(seconds "$ready_us") s"
  fi
  if [ -z "$boot_us" ]; then
    if grep -q 'KIV-VM: init reached' "$console"; then
      boot_us=$(($(now_us) - start))
      echo "vm: boot to init took $(seconds "$boot_us") s"
    elif [ $(($(now_us) - start)) -gt $((boot_timeout * 1000000)) ]; then
      kill "$qemu_pid" 2>/dev/null || true
      wait "$qemu_pid" 2>/dev/null || true
      last_console
      die "the VM did not reach its init within $boot_timeout s"
    fi
  fi
  sleep 0.05
done
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
trap - EXIT
release_held
elapsed_us=$(($(now_us) - start))

tr -d '\r' <"$results" >"$results.clean" && mv "$results.clean" "$results"
if [ -z "$boot_us" ]; then
  last_console
  [ -s "$out/qemu.log" ] && sed 's/^/  qemu: /' "$out/qemu.log" >&2
  die "the VM did not reach its init (QEMU exit status $qemu_status)"
fi

grep '^KIV-STEP\|^KIV-FIGURE' "$results" | sed 's/^KIV-STEP /vm: step /; s/^KIV-FIGURE /vm: figure: /' || true
echo "vm: figure: boot to init $(seconds "$boot_us") s;${ready_us:+ to multi-user.target $(seconds "$ready_us") s;} whole run $(seconds "$elapsed_us") s"

reason=$(sed -n 's/^KIV-FAIL //p' "$results" | head -n1)
if [ -n "$reason" ]; then
  last_console
  die "in the guest: $reason"
fi
done_status=$(sed -n 's/^KIV-DONE \([0-9]*\)$/\1/p' "$results" | head -n1)
if [ -z "$done_status" ]; then
  last_console 80
  if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    die "the guest did not finish within $total_timeout s (killed)"
  fi
  die "the guest ended without reporting (QEMU exit status $qemu_status; a kernel panic or oops ends it)"
fi
if [ "$done_status" -ne 0 ]; then
  last_console 80
  die "${run:-the test of $disk} exited with status $done_status in the guest"
fi
echo "vm: passed"
