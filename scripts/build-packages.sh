#!/usr/bin/env bash
# Builds the Debian packages kivrtcutil and kiv-rtc-sim from the working tree into build-deb/
# (dpkg-buildpackage -us -uc -b on a copy of the sources, so nothing lands beside the
# repository), then runs lintian on them: it fails on any error or warning.
#   KIV_JOBS=N   parallel build jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

version=$(sed -n '1s/^kivrtcutil (\([^)]*\)).*/\1/p' debian/changelog)
out=$PWD/build-deb
src=$out/kivrtcutil-$version
rm -rf "$out"
mkdir -p "$src"
# The files git knows, and new ones it does not ignore: the tree as it will be committed.
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar -c --null -T - -f - | tar -x -C "$src" -f -

(cd "$src" && DEB_BUILD_OPTIONS="parallel=${KIV_JOBS:-$(nproc)}" \
  dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  echo "build-packages: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
rm -rf "$src"

changes=("$out"/kivrtcutil_"${version}"_*.changes)
echo "build-packages: built $(cd "$out" && echo ./*.deb | sed 's|\./||g')"
for deb in "$out"/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$'
done
echo "== lintian"
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "${changes[@]}"
echo "build-packages: lintian reports no error and no warning"
