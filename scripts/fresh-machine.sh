#!/usr/bin/env bash
# The README's commands as a newcomer runs them on a fresh Debian 12 machine: in a fresh root
# (scripts/debian-root.sh: debootstrap minbase, then git and nothing else), a clean clone of the
# commit checked out here runs scripts/test.sh (every test; it installs what it needs through
# scripts/install-deps.sh), then scripts/demo.sh and scripts/demo-windows.sh without a display
# and without a locale (no LANG, no LC_*), as a minbase root or a container has it: a test that
# needs a UTF-8 locale sets one itself.
# A package missing from scripts/install-deps.sh fails it. Ends within KIV_FRESH_SECONDS (default
# 1500). The demos' screenshots are kept in build-fresh/. When it cannot run (not root, no
# mirror) it says why and exits 77.
#   KIV_JOBS, KIV_TEST_JOBS, KIV_FUZZ_SECONDS, KIV_SKIP_VM, KIV_SKIP_PACKAGES   passed on to
#   scripts/test.sh; the logs of its steps beside the others are kept in build-fresh/build-logs.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "fresh-machine: $*"; }

source scripts/debian-root.sh
debian_root_usable || { say "skipped: $root_unusable"; exit 77; }
commit=$(git rev-parse HEAD)
git diff --quiet HEAD 2>/dev/null || say "changes not committed are left out: the clone is of $commit"
limit=${KIV_FRESH_SECONDS:-1500}

out=$PWD/build-fresh
mkdir -p "$out"
root=$(mktemp -d "$out/root.XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  debian_root_end "$root"
}
trap cleanup EXIT
trap 'exit 143' INT TERM
debian_root_in "$root"

start=$SECONDS
debian_root_make "$root" "$out/debootstrap.log" || exit 1
git bundle create -q "$root/tmp/kivrtcutil.bundle" HEAD
debian_root_mount "$root"
# The package test inside makes its own fresh root: it finds the same cached bare root.
mkdir -p "$(dirname "$debian_root_cache")"
debian_root_bind "$root" "$(dirname "$debian_root_cache")"

# Under /root, not /tmp: the virtual-machine test shares its build tree with the guest.
steps=$(
  cat <<EOF
set -euo pipefail
step() { printf '\n=== fresh-machine: %s (%d s in)\n' "\$*" "\$((SECONDS))"; }
step "git from the mirror, then a clean clone of $commit"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends git ca-certificates >/dev/null
git -c advice.detachedHead=false clone -q /tmp/kivrtcutil.bundle /root/kivrtcutil
cd /root/kivrtcutil
git checkout -q --detach $commit
step "bash scripts/test.sh"
bash scripts/test.sh
step "bash scripts/demo.sh"
bash scripts/demo.sh
step "bash scripts/demo-windows.sh"
bash scripts/demo-windows.sh
step "done"
EOF
)
pass_on=()
for v in KIV_JOBS KIV_TEST_JOBS KIV_FUZZ_SECONDS KIV_SKIP_VM KIV_SKIP_PACKAGES KIV_ROOT_CACHE; do
  [ -n "${!v:-}" ] && pass_on+=("$v=${!v}")
done
say "the README's commands in a fresh Debian 12 root ($root), at most $limit s"
# In the background, so that a signal to this script ends it too.
timeout --kill-after=30 "$limit" "${in_root[@]}" "${pass_on[@]}" bash -c "$steps" &
pid=$!
status=0
wait "$pid" || status=$?
pid=""
# What a user would look at, and the logs of the steps run beside the others, kept beside the
# run: the root goes.
for shot in build/demo-screenshot.png build-windows/demo-screenshot.png; do
  [ -f "$root/root/kivrtcutil/$shot" ] && cp "$root/root/kivrtcutil/$shot" "$out/${shot%%/*}-${shot##*/}"
done
rm -rf "$out/build-logs"
[ -d "$root/root/kivrtcutil/build-logs" ] && cp -r "$root/root/kivrtcutil/build-logs" "$out/"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  say "FAILED: not done within $limit s" >&2
  exit 1
fi
[ "$status" -eq 0 ] || { say "FAILED (status $status) after $((SECONDS - start)) s" >&2; exit 1; }
say "passed in $((SECONDS - start)) s"
