#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need, when missing.
# Idempotent: installs nothing when all are present. Runs as root, or through sudo.
set -euo pipefail

packages=(
  # build (build-essential: dpkg-checkbuilddeps wants it for the packages; git: the packaged tree)
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev pkg-config git
  # the icons; the checks of the desktop files and manual pages; the Debian packages and their test
  # (python3: the pages' steps, the pictures' and icon's drawing); the pictures of the pages
  librsvg2-bin desktop-file-utils appstream man-db groff-base udev systemd
  debhelper dpkg-dev fakeroot lintian debootstrap python3 graphviz
  # Qt 6 Widgets and the fonts of the dialogs (Carlito is metric-compatible with Calibri)
  qt6-base-dev qt6-base-dev-tools fonts-crosextra-carlito fonts-dejavu-core
  # the window's translations: lrelease and lconvert, Qt's own catalogs, and the CJK fonts (Qt's
  # fallback and, under Wine, the Windows templates' CJK faces); the generator is Python
  qt6-l10n-tools qt6-translations-l10n fonts-noto-cjk python3
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev strace
  # the Windows cross build and its tests under Wine; the zip of the Windows programs
  g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 zip
  # the Windows installer (wixl) and reading it back (msiinfo); signing both (osslsigncode), and
  # the throwaway certificate of its test (openssl)
  wixl msitools osslsigncode openssl
  # Wine's own fonts for the Windows window (copied into each prefix)
  fonts-wine
  # the demo without a display: a virtual X server and a screenshot tool
  xvfb xauth x11-apps x11-utils imagemagick twm
  # the window read as a screen reader reads it: a session bus, the accessibility bus, AT-SPI
  # from Python (Debian's python3)
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi
  # the USB test in a virtual machine
  qemu-system-x86 busybox-static cpio kmod
  # its systemd guest: the root made with debootstrap (above), its disk image with mkfs.ext4 -d
  e2fsprogs
  # machines plugged in later: udev's monitor (and udevd in the virtual machine's guest)
  libudev-dev udev
  # kivrtc: systemd-analyze for its units
  systemd
  # kivrtc's metrics: promtool (package prometheus, below), curl and jq for the loopback test,
  # faketime for the daylight-saving test
  curl jq faketime
)
# Servers that tests start themselves on 127.0.0.1 and a free port. Installed with a
# policy-rc.d that forbids starting services, and left disabled, so that no daemon comes up
# on its default port or on every interface.
services=(prometheus prometheus-node-exporter)
service_units=(prometheus.service prometheus-node-exporter.service)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

missing_services=()
for p in "${services[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing_services+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_services[@]} -eq 0 ]; then
  echo "install-deps: all $((${#packages[@]} + ${#services[@]})) packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]} ${missing_services[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
# Other apt users (an unattended upgrade, another build) may hold the locks for a while: install
# waits for dpkg's lock by itself; update does not wait for the lists' lock, so it is tried again.
apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
for ((waited = 0; ; waited += 5)); do
  status=0
  errors=$("${apt[@]}" update -qq 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 0 ] && break
  if [ "$waited" -ge 900 ] || ! grep -q 'Could not get lock' <<<"$errors"; then
    echo "$errors" >&2
    exit "$status"
  fi
  [ "$waited" -eq 0 ] && echo "install-deps: apt's package lists are locked by another apt; waiting"
  sleep 5
done
if [ ${#missing[@]} -gt 0 ]; then
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_services[@]} -gt 0 ]; then
  policy=/usr/sbin/policy-rc.d
  made_policy=""
  if [ ! -e $policy ]; then
    printf '#!/bin/sh\n# install-deps: no service starts while packages are installed\nexit 101\n' |
      "${sudo_cmd[@]}" tee $policy >/dev/null
    "${sudo_cmd[@]}" chmod 755 $policy
    made_policy=yes
  fi
  status=0
  "${apt[@]}" install -y -qq --no-install-recommends "${missing_services[@]}" || status=$?
  # Nor at the next boot.
  "${sudo_cmd[@]}" systemctl disable "${service_units[@]}" >/dev/null 2>&1 || true
  [ -z "$made_policy" ] || "${sudo_cmd[@]}" rm -f $policy
  exit $status
fi
