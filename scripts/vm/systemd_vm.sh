#!/usr/bin/env bash
# Boots Debian 12 with systemd as PID 1 in the test VM (run_vm.sh --disk), the project's Debian
# packages installed in it by apt, and runs a test program there once multi-user.target is
# reached (kiv-vm-test.service).
#
#   systemd_vm.sh --cache DIR --out DIR --debs DIR --test PROGRAM [--timeout S]
#
# The bare root (debootstrap minbase with systemd and udev, from the Debian mirror the host's apt
# uses) is kept as DIR/systemd-root/bookworm.tar.gz and reused, like the kernel; so are the
# packages apt fetched for the project's packages' dependencies. Each run unpacks the root,
# installs the packages from --debs with apt, sets the password as docs/site-admin.md says, adds the
# test, and makes the disk image with mkfs.ext4 -d (no mount, no loop device).
# Exit status 77 (a skip, with a line saying why) without root, without the packages, or when
# the mirror cannot be reached and nothing is cached.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$script_dir/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=vm_options.sh
. "$script_dir/vm_options.sh"

cache=
out=
debs=
test_program=
total_timeout=240

say() { echo "vm-systemd: $*"; }
skip() {
  say "skipped: $*"
  exit 77
}
die() {
  echo "vm-systemd: FAILED: $*" >&2
  exit 1
}

vm_options --cache=cache --out=out --debs=debs --test=test_program --timeout=total_timeout -- "$@"
[ -n "$cache" ] && [ -n "$out" ] && [ -n "$debs" ] && [ -n "$test_program" ] || vm_usage
[ -x "$test_program" ] || die "$test_program is not an executable file"

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap and apt in a chroot)"
packages=()
for name in kivrtcutil kiv-rtc-sim; do
  deb=$(ls "$debs"/"${name}"_[0-9]*_amd64.deb 2>/dev/null | head -n1 || true)
  [ -n "$deb" ] || skip "no ${name} package in $debs: run scripts/build-packages.sh first"
  packages+=("$deb")
done
# Packages older than a file they are built from would test something else than the tree.
stale=
while IFS= read -r -d '' f; do
  if [ "$repo_dir/$f" -nt "${packages[0]}" ]; then
    stale=$f
    break
  fi
done < <(cd "$repo_dir" && git ls-files -z -- . ':!tests' ':!docs' ':!scripts' ':!bench' ':!fuzz' ':!*.md' 2>/dev/null)
[ -z "$stale" ] || skip "the packages in $debs are older than $stale: run scripts/build-packages.sh again"
for tool in debootstrap mkfs.ext4 chroot; do
  command -v "$tool" >/dev/null || bash "$repo_dir/scripts/install-deps.sh" >/dev/null ||
    die "could not install $tool (scripts/install-deps.sh)"
done

mkdir -p "$cache" "$out"
cache=$(cd "$cache" && pwd)
out=$(cd "$out" && pwd)
root_cache=$cache/systemd-root
mkdir -p "$root_cache/archives"
bare=$root_cache/bookworm.tar.gz
# What the bare root holds; a cache made with another list is made again.
include=systemd,systemd-sysv,udev

# The mirror and proxy of the host's own apt, never a name of our own.
mirror=$(apt-cache policy 2>/dev/null |
  sed -n 's|^ *[0-9]* \(https\?://[^ ]*\) bookworm/main amd64 Packages$|\1|p' | head -n1)
proxy=$(apt-config dump 2>/dev/null | sed -n 's/^Acquire::http::Proxy "\(.*\)";$/\1/p' | head -n1)
apt_proxy=()
if [ -n "$proxy" ]; then
  export http_proxy=$proxy
  apt_proxy=(-o "Acquire::http::Proxy=$proxy")
fi
mirror_reachable() {
  [ -n "$mirror" ] || return 1
  local probe
  probe=$(mktemp)
  if /usr/lib/apt/apt-helper -o Acquire::http::Timeout=10 "${apt_proxy[@]}" \
    download-file "$mirror/dists/bookworm/Release" "$probe" >/dev/null 2>&1; then
    rm -f "$probe"
    return 0
  fi
  rm -f "$probe"
  return 1
}

# A command inside root with a clean environment.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

make_bare_root() {
  mirror_reachable || skip "the Debian mirror ${mirror:-(none in the apt sources here)} cannot be reached, and no root is cached"
  local staging=$root_cache/root.new start=$SECONDS
  rm -rf "$staging"
  say "debootstrap --variant=minbase --include=$include bookworm from $mirror"
  debootstrap --variant=minbase --include="$include" bookworm "$staging" "$mirror" \
    >"$root_cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$root_cache/debootstrap.log" >&2
    rm -rf "$staging"
    die "debootstrap failed (log: $root_cache/debootstrap.log)"
  }
  # Its package lists stay (apt installs from them without a download); its packages go.
  rm -f "$staging"/var/cache/apt/archives/*.deb
  tar -czf "$bare.part" -C "$staging" . && mv "$bare.part" "$bare"
  echo "$include" >"$root_cache/include"
  rm -rf "$staging"
  say "bare root made in $((SECONDS - start)) s and cached as $bare"
}

exec 8>"$root_cache/lock"
flock 8
if [ ! -f "$bare" ] || [ "$(cat "$root_cache/include" 2>/dev/null)" != "$include" ]; then
  make_bare_root
fi

# Image ----------------------------------------------------------------------------------------
start=$SECONDS
image=$out/root.img
root=$out/root
rm -rf "$root" "$image" && mkdir -p "$root"
trap 'rm -rf "$root"' EXIT
tar -xzf "$bare" -C "$root"
unpacked=$SECONDS
chmod 755 "$root"  # apt drops to user _apt inside

mkdir -p "$root/tmp/debs"
cp "${packages[@]}" "$root/tmp/debs/"
cp -l "$root_cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
install_packages() {
  local names=("${packages[@]##*/}")
  in_root apt-get install -y -q --no-install-recommends "${apt_proxy[@]}" "${names[@]/#//tmp/debs/}"
}
if ! install_packages >"$out/apt.log" 2>&1; then
  # The lists or the cached packages are out of date: the mirror has moved on.
  mirror_reachable || skip "the Debian mirror ${mirror:-(none)} cannot be reached, and the cache lacks what apt needs (log: $out/apt.log)"
  in_root apt-get update -qq "${apt_proxy[@]}" >>"$out/apt.log" 2>&1 || true
  install_packages >>"$out/apt.log" 2>&1 || {
    tail -n 30 "$out/apt.log" >&2
    die "apt-get install of the packages failed (log: $out/apt.log)"
  }
fi
for deb in "$root"/var/cache/apt/archives/*.deb; do
  [ -e "$deb" ] && ln -f "$deb" "$root_cache/archives/"
done
rm -rf "$root"/var/cache/apt/archives/*.deb "$root/tmp/debs"
say "installed ${packages[*]##*/} with apt ($((SECONDS - unpacked)) s; unpacking the root $((unpacked - start)) s)"

# The password, made as docs/site-admin.md tells an administrator (a fresh one each run).
in_root install -d -m 700 /etc/kivrtc
in_root install -m 600 /dev/null /etc/kivrtc/clock-set-password
# At most 20 ASCII characters, as ClockSetPassword must be.
head -c 15 /dev/urandom | base64 >"$root/etc/kivrtc/clock-set-password"

# The test, started after multi-user.target.
libexec=$root/usr/local/libexec/kiv-vm
install -d "$libexec"
install -m 755 "$test_program" "$libexec/vm_systemd_sync"
install -m 755 "$script_dir/systemd_guest_run.sh" "$libexec/guest_run.sh"
install -m 644 "$script_dir/guest_steps.sh" "$libexec/guest_steps.sh"
install -m 644 "$script_dir/kiv-vm-test.service" "$root/etc/systemd/system/kiv-vm-test.service"
ln -sf ../kiv-vm-test.service "$root/etc/systemd/system/multi-user.target.wants/kiv-vm-test.service"
echo kiv-vm >"$root/etc/hostname"
# Nothing to log in to, and apt's daily runs have no network here.
for unit in serial-getty@ttyS0.service apt-daily.timer apt-daily-upgrade.timer; do
  ln -sf /dev/null "$root/etc/systemd/system/$unit"
done

size_mb=$(($(du -sm "$root" | cut -f1) + 256))
mkfs_start=$SECONDS
mkfs.ext4 -q -F -L kivroot -d "$root" "$image" "${size_mb}M" || die "mkfs.ext4 -d failed"
rm -rf "$root"
trap - EXIT
flock -u 8
say "disk image $image (${size_mb} MB) made in $((SECONDS - start)) s (mkfs.ext4 -d $((SECONDS - mkfs_start)) s)"

status=0
bash "$script_dir/run_vm.sh" --cache "$cache" --out "$out/vm-run" --disk "$image" \
  --boot-timeout 60 --timeout "$total_timeout" || status=$?
# The image is made afresh each run; a failed run's is kept to look into.
[ "$status" -ne 0 ] || rm -f "$image"
exit "$status"
