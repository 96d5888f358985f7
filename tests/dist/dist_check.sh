#!/usr/bin/env bash
# The files a desktop and a package manager read: dist_check.sh CHECK SOURCE_DIR [ARGS].
#   metainfo                 appstreamcli validate --no-net: no error, no warning
#   desktop                  desktop-file-validate; the icon and the binary named as installed
#   man                      every dist/man page renders through man -l without a warning
#   version VERSION          debian/changelog and the metainfo's newest release carry VERSION,
#                            both of the same day
#   install BUILD_DIR        `cmake --install` lays out the tool's files and leaves the simulator
#                            out unless its component is asked for
#   wm-class APP             the running window's WM_CLASS class is the desktop file's StartupWMClass
# Exit 77 (a skip) when a tool the check needs is missing.
set -euo pipefail
check=$1 src=$2
shift 2
id=io.github.kivrtcutil.KivRtcUtil
desktop=$src/dist/$id.desktop
metainfo=$src/dist/$id.metainfo.xml

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || { echo "skipped: $1 is not installed"; exit 77; }; }
work=$(mktemp -d -t kiv-dist.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

desktop_key() { sed -n "s/^$1=//p" "$desktop"; }

case $check in
metainfo)
  need appstreamcli
  status=0
  appstreamcli validate --no-net "$metainfo" >"$work/out" 2>&1 || status=$?
  cat "$work/out"
  [ "$status" -eq 0 ] || fail "appstreamcli validate exited $status"
  ! grep -E '^(E|W):' "$work/out" >/dev/null || fail "appstreamcli reports errors or warnings"
  ;;
desktop)
  need desktop-file-validate
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  [ "$(desktop_key Icon)" = "$id" ] || fail "Icon is not $id"
  [ "$(desktop_key Exec)" = kivRtcUtil ] || fail "Exec is not kivRtcUtil"
  [ -n "$(desktop_key StartupWMClass)" ] || fail "no StartupWMClass"
  [ -n "$(desktop_key Keywords)" ] || fail "no Keywords"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
  ;;
man)
  need man
  pages=("$src"/dist/man/*.[1-8])
  [ -e "${pages[0]}" ] || fail "no manual pages in dist/man"
  for page in "${pages[@]}"; do
    out=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -l -E UTF-8 "$page" 2>&1 >/dev/null) ||
      fail "man -l $page failed: $out"
    [ -z "$out" ] || fail "$page: $out"
    # A program's page says how it ends.
    [[ $page != *.1 ]] || MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^EXIT STATUS' ||
      fail "$page has no EXIT STATUS"
    echo "ok: $page"
  done
  ;;
version)
  version=$1
  changelog=$(head -n 1 "$src/debian/changelog")
  [[ $changelog =~ ^kivrtcutil\ \(([^\)]*)\) ]] || fail "debian/changelog: first line: $changelog"
  [ "${BASH_REMATCH[1]}" = "$version" ] ||
    fail "debian/changelog has ${BASH_REMATCH[1]}, PROJECT_VERSION is $version"
  release=$(grep -m 1 -o '<release [^>]*>' "$metainfo") || fail "the metainfo has no release"
  if ! [[ $release =~ version=\"([^\"]*)\" ]] || [ "${BASH_REMATCH[1]}" != "$version" ]; then
    fail "the metainfo's newest release is not $version: $release"
  fi
  [[ $release =~ date=\"([0-9-]*)\" ]] || fail "the metainfo's release has no date"
  release_date=${BASH_REMATCH[1]}
  trailer=$(grep -m 1 '^ -- ' "$src/debian/changelog" | sed 's/^.*>  //')
  changelog_date=$(date -u -d "$trailer" +%F) || fail "debian/changelog: bad date $trailer"
  [ "$release_date" = "$changelog_date" ] ||
    fail "release dates differ: metainfo $release_date, debian/changelog $changelog_date"
  echo "ok: $version of $release_date"
  ;;
install)
  build=$1
  DESTDIR=$work/tool cmake --install "$build" --prefix /usr >/dev/null
  DESTDIR=$work/sim cmake --install "$build" --prefix /usr --component kiv-rtc-sim >/dev/null
  tool=$work/tool/usr
  for f in bin/kivRtcUtil share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/man/man1/kivRtcUtil.1 share/icons/hicolor/scalable/apps/$id.svg \
    lib/udev/rules.d/60-kiv-rtc.rules; do
    [ -f "$tool/$f" ] || fail "the tool's install lacks $f"
  done
  for size in 16 22 24 32 48 64 128 256; do
    png=$tool/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$png" ] || fail "no $size px icon"
    dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png")
    [ "$dims" = "${size}x${size}" ] || fail "the $size px icon is $dims"
  done
  ! find "$work/tool" -name 'kiv-rtc-sim*' | grep . || fail "the tool's install carries the simulator"
  for f in bin/kiv-rtc-sim bin/kiv-rtc-sim-plug; do
    [ -x "$work/sim/usr/$f" ] || fail "the simulator's component lacks $f"
  done
  for f in kiv-rtc-sim.1 kiv-rtc-sim-plug.1; do
    [ -f "$work/sim/usr/share/man/man1/$f" ] || fail "the simulator's component lacks its manual $f"
  done
  [ "$(find "$work/sim" -type f | wc -l)" -eq 4 ] || fail "the simulator's component carries more: $(find "$work/sim" -type f)"
  # The pages and examples, where the pages' links and the administrator's page look for them.
  doc=$tool/share/doc/kivrtcutil
  for f in README.md docs/linux-desktop.md docs/site-admin.md docs/windows.md docs/troubleshooting.md \
    docs/translations.md docs/windows-clocks.md \
    docs/img/sync-timing.svg docs/img/site-flow.svg docs/img/plug-in.svg \
    examples/prometheus.yml examples/kivrtc-rules.yml examples/kivrtc-playbook.yml; do
    [ -f "$doc/$f" ] || fail "the tool's install lacks $doc/$f"
  done
  [ "$(readlink "$work/tool/var/lib/prometheus/node-exporter/kivrtc.prom")" = /run/kivrtc/kivrtc.prom ] ||
    fail "the tool's install has no link for node_exporter's textfile directory"
  [ "$(stat -c %a "$tool/share/kivrtc/clock-set-password")" = 600 ] ||
    fail "the packaged factory password is not its owner's alone"
  echo "ok: $(find "$work/tool" -type f | wc -l) files for the tool, 4 for the simulator"
  ;;
wm-class)
  app=$1
  need Xvfb
  need xprop
  need xwininfo
  source "$src/scripts/xvfb-display.sh"
  start_xvfb 640x360x24 || fail "no virtual display"
  pids+=("$xvfb_pid")
  # An empty device tree: the tool opens its boxes and its window without a machine.
  mkdir -p "$work/root" "$work/runtime"
  chmod 700 "$work/runtime"
  KIV_RTC_SYSROOT=$work/root XDG_RUNTIME_DIR=$work/runtime "$app" >"$work/app.log" 2>&1 &
  pids+=($!)
  want=$(desktop_key StartupWMClass)
  classes=""
  for _ in $(seq 100); do
    classes=$(xwininfo -root -children | { grep -o '^ *0x[0-9a-f]*' || true; } | while read -r w; do
      xprop -id "$w" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = //p'
    done | sort -u)
    [ -n "$classes" ] && break
    sleep 0.1
  done
  [ -n "$classes" ] || fail "no window of $app appeared: $(cat "$work/app.log")"
  echo "WM_CLASS: $classes"
  while read -r line; do
    [[ $line =~ ^\"[^\"]*\",\ \"([^\"]*)\"$ ]] || fail "odd WM_CLASS $line"
    [ "${BASH_REMATCH[1]}" = "$want" ] || fail "window class ${BASH_REMATCH[1]}, StartupWMClass $want"
  done <<<"$classes"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
