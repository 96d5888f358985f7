# shellcheck shell=bash disable=SC2034  # sets variables for the caller
# Sourced: a fresh Debian 12 root made by debootstrap (minbase) from the mirror apt uses on this
# machine, for the package install test and the fresh-machine CI step. Only the bare root is
# cached (a tarball, KIV_ROOT_CACHE, default /var/cache/kivrtcutil/bookworm-minbase.tar.gz); what
# a run installs into it is never kept.
#   debian_root_usable               sets root_mirror, or fails with the reason in root_unusable
#                                    (not root, no debootstrap, no mirror, the mirror unreachable)
#   debian_root_make DIR LOG         DIR (empty) becomes a fresh root
#   debian_root_mount DIR            DIR a mount point; /proc, /sys, /dev, /dev/pts, /dev/shm
#                                    and /run inside it
#   debian_root_bind DIR PATH        PATH of the host at the same place inside the root
#   debian_root_end DIR              ends what still runs inside, unmounts, removes DIR
#   debian_root_in DIR [NAME=VALUE]...
#                                    sets in_root: "${in_root[@]}" PROGRAM ARGS... runs a command
#                                    in the root with a clean environment: PATH, HOME and the
#                                    variables given, no locale unless one is given, as on a fresh
#                                    machine (started with &, its pid is the program's own)
# Messages go through the caller's say(). debian_root_end is safe in an EXIT trap under set -e.

debian_root_cache=${KIV_ROOT_CACHE:-/var/cache/kivrtcutil/bookworm-minbase.tar.gz}

debian_root_usable() {
  [ "$(id -u)" -eq 0 ] || { root_unusable="needs root (debootstrap, chroot and mounts)"; return 1; }
  command -v debootstrap >/dev/null || { root_unusable="debootstrap is not installed (scripts/install-deps.sh)"; return 1; }
  # The mirror this machine's apt takes bookworm from, read at run time.
  root_mirror=$(apt-cache policy 2>/dev/null |
    sed -n 's|^ *[0-9]* \(https\?://[^ ]*\) bookworm/main .*|\1|p' | head -n 1)
  [ -n "$root_mirror" ] || { root_unusable="no bookworm/main source in this machine's apt sources"; return 1; }
  local probe
  probe=$(mktemp)
  if ! timeout 30 /usr/lib/apt/apt-helper download-file "$root_mirror/dists/bookworm/Release" "$probe" \
    >/dev/null 2>&1; then
    rm -f "$probe"
    root_unusable="the Debian mirror $root_mirror cannot be reached (no network?)"
    return 1
  fi
  rm -f "$probe"
}

debian_root_make() {
  local root=$1 log=$2 start=$SECONDS
  chmod 755 "$root" # apt drops to user _apt inside
  if [ -f "$debian_root_cache" ]; then
    tar -xzf "$debian_root_cache" -C "$root"
    debian_root_unsafe_io "$root"
    say "fresh root from the cached $debian_root_cache"
    return 0
  fi
  say "debootstrap --variant=minbase bookworm from $root_mirror"
  if ! timeout 900 debootstrap --variant=minbase bookworm "$root" "$root_mirror" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    say "debootstrap failed (log: $log)" >&2
    return 1
  fi
  # Another run may write the same cache: each writes its own file and renames it.
  mkdir -p "$(dirname "$debian_root_cache")"
  tar -czf "$debian_root_cache.$$" -C "$root" . && mv "$debian_root_cache.$$" "$debian_root_cache"
  debian_root_unsafe_io "$root"
  say "root made in $((SECONDS - start)) s and cached as $debian_root_cache"
}

# A root made for one run and thrown away: dpkg need not sync each file it unpacks (as in
# Debian's container images), which would hold up every other writer's fsync on the disk.
debian_root_unsafe_io() {
  echo force-unsafe-io >"$1/etc/dpkg/dpkg.cfg.d/unsafe-io"
}

debian_root_mount() {
  local root=$1
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The root a mount point of its own, as on a machine: a mount namespace made inside (unshare's
  # private propagation) needs "/" to be one.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  debian_root_bind "$root" /dev
  debian_root_bind "$root" /dev/pts
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
}

debian_root_bind() {
  local root=$1 path=$2
  mkdir -p "$root$path" && mount --bind "$path" "$root$path"
}

debian_root_in() {
  in_root=(chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "${@:2}")
}

debian_root_end() {
  local root p m left
  [ -d "$1" ] || return 0
  root=$(readlink -f "$1") # as the kernel names it in /proc
  # Whatever a step left running inside (a daemon of a killed run) would hold the mounts.
  for _ in 1 2 3; do
    left=()
    for p in /proc/[0-9]*; do
      case "$(readlink "$p/root" 2>/dev/null)" in "$root" | "$root"/*) left+=("${p#/proc/}") ;; esac
    done
    [ ${#left[@]} -eq 0 ] && break
    kill -KILL "${left[@]}" 2>/dev/null || true
    sleep 0.5
  done
  # Every mount at or below the root, the deepest first (a nested test's too).
  debian_root_mounts_of "$root" | sort -r | while read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  # A host directory still bound inside would be emptied with the root.
  if [ -n "$(debian_root_mounts_of "$root")" ]; then
    echo "debian-root: $root keeps mounts; left as it is" >&2
    return 0
  fi
  rm -rf --one-file-system "$root" || true
}

debian_root_mounts_of() {
  awk -v r="$1" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts
}
