#!/usr/bin/env bash
# The Qt forms, the Windows resource script and the icons are written by the generators in
# resources/ from one set of templates and one drawing; this runs them again in a copy of the
# tree and fails when a committed file differs from what they write (edited by hand, or a
# generator changed without running it).
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/settings"
cp -r "$src/resources" "$work/resources"
# The window's English texts, and the headers whose texts they name.
cp "$src/app/app_texts.h" "$src/app/languages.h" "$work/app/"
cp "$src/settings/"*.h "$work/settings/"
python3 "$work/resources/generate_forms.py"
python3 "$work/resources/icons/draw_icon.py"
status=0
for f in main_window.ui about_box.ui port_select_dialog.ui kivRtcUtil.rc \
         icons/app_icon_32.png icons/app_icon_16.png icons/app_icon.ico; do
  if ! cmp -s "$src/resources/$f" "$work/resources/$f"; then
    echo "resources/$f differs from what its generator writes:"
    diff "$src/resources/$f" "$work/resources/$f" | head -20 || true
    status=1
  else
    echo "ok resources/$f"
  fi
done
exit $status
