#!/usr/bin/env bash
# Makes a Wine prefix for the tool's window: 64-bit, Wine's own fonts copied in (Debian's Wine
# does not find them where it installs them), and Wine's virtual desktop, which draws title
# bars and avoids the stall of hiding a window when no window manager runs.
#   wine-gui-prefix.sh DIR [--fresh] [--size WIDTHxHEIGHT]   (default 640x480)
# --fresh removes DIR first. Needs no display; the desktop opens when a program starts.
set -euo pipefail
prefix=$1
shift
size=640x480
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) rm -rf "$prefix"; shift ;;
    --size) size=$2; shift 2 ;;
    *) echo "wine-gui-prefix: unknown option $1" >&2; exit 2 ;;
  esac
done
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine_bin=$(command -v wine64 || command -v wine)
server_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
mkdir -p "$prefix"
if [ ! -f "$prefix/system.reg" ]; then
  DISPLAY= "$wine_bin" wineboot --init >/dev/null 2>&1
fi
DISPLAY= "$wine_bin" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
DISPLAY= "$wine_bin" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$size" /f >/dev/null 2>&1
"$server_bin" -w
# The main window's Calibri is stood in for by Carlito, which has the same metrics.
DISPLAY= "$wine_bin" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Calibri /d Carlito /f >/dev/null 2>&1
# The CJK languages' templates name Windows' UI faces; Noto Sans CJK (fonts-noto-cjk) stands in.
for pair in "Yu Gothic UI=Noto Sans CJK JP" "Microsoft YaHei UI=Noto Sans CJK SC" \
            "Microsoft JhengHei UI=Noto Sans CJK TC" "Malgun Gothic=Noto Sans CJK KR"; do
  DISPLAY= "$wine_bin" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" \
    /d "${pair#*=}" /f >/dev/null 2>&1
done
"$server_bin" -w
fonts="$prefix/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp -n /usr/share/wine/fonts/*.ttf /usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf "$fonts/"
