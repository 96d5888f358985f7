#!/usr/bin/env bash
# Runs one Windows program under Wine in a prefix of its own, made for this run and removed
# after it, and ends that prefix's wineserver. ctest runs the cross build's tests through it.
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh --template DIR   makes DIR afresh: a new prefix, for KIV_WINE_TEMPLATE
#   KIV_WINEPREFIX=DIR      use (and keep) this prefix instead of a temporary one
#   KIV_WINE_TEMPLATE=DIR   the temporary prefix is a copy of DIR, not made anew by wineboot
#                           (which takes seconds)
#   KIV_WINE_DISPLAY=1      keep DISPLAY (for a test that shows a window, under scripts/with-xvfb.sh)
set -uo pipefail

template=""
if [ "${1:-}" = --template ] && [ $# -eq 2 ]; then
  rm -rf "$2" && mkdir -p "$2" || exit 1
  KIV_WINEPREFIX=$(cd "$2" && pwd)
  template=$KIV_WINEPREFIX
elif [ $# -eq 0 ] || [ "$1" = --template ]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGUMENTS...] | wine-run.sh --template DIR" >&2
  exit 2
fi

wine_bin=$(command -v wine64 || command -v wine || true)
if [ -z "$wine_bin" ] && [ -x /usr/lib/wine/wine64 ]; then wine_bin=/usr/lib/wine/wine64; fi
if [ -z "$wine_bin" ]; then
  echo "wine-run: Wine is not installed (apt-get install wine wine64, or bash scripts/install-deps.sh)" >&2
  exit 1
fi
server_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
[ "${KIV_WINE_DISPLAY:-0}" = 1 ] || unset DISPLAY

keep=0
if [ -n "${KIV_WINEPREFIX:-}" ]; then
  export WINEPREFIX=$KIV_WINEPREFIX
  keep=1
else
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kiv-wine.XXXXXX") || exit 1
  export WINEPREFIX
  if [ -n "${KIV_WINE_TEMPLATE:-}" ]; then
    [ -f "$KIV_WINE_TEMPLATE/system.reg" ] ||
      { echo "wine-run: $KIV_WINE_TEMPLATE is no prefix (wine-run.sh --template makes one)" >&2; exit 1; }
    source "$(dirname "$0")/wine-prefix-copy.sh"
    copy_wine_prefix "$KIV_WINE_TEMPLATE" "$WINEPREFIX" || exit 1
  fi
fi

cleanup() {
  WINEPREFIX=$WINEPREFIX "$server_bin" -k >/dev/null 2>&1 || true
  WINEPREFIX=$WINEPREFIX "$server_bin" -w >/dev/null 2>&1 || true
  [ "$keep" = 1 ] || rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Make the prefix first, so that a Wine that cannot start says so apart from the program.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  if ! boot_output=$("$wine_bin" wineboot --init 2>&1); then
    echo "wine-run: Wine cannot start (wineboot --init failed in $WINEPREFIX):" >&2
    printf '%s\n' "$boot_output" | tail -n 20 >&2
    exit 1
  fi
  "$server_bin" -w >/dev/null 2>&1 || true
fi
[ -n "$template" ] && exit 0

"$wine_bin" "$@"
