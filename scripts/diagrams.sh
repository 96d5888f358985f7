#!/usr/bin/env bash
# Draws the pages' pictures in docs/img/: each NAME.dot with Graphviz (dot -Tsvg) and
# sync-timing.svg with docs/img/sync_timing.py. Run it after changing one of them, and commit the
# SVGs with their sources.
#   bash scripts/diagrams.sh           writes docs/img/*.svg
#   bash scripts/diagrams.sh --check   draws them afresh elsewhere and fails on any difference
#                                      from the committed ones (test dist_diagrams); 77 when
#                                      Graphviz is missing
set -euo pipefail
cd "$(dirname "$0")/.."
check=no
case ${1:-} in
  "") ;;
  --check) check=yes ;;
  *) echo "usage: bash scripts/diagrams.sh [--check]" >&2; exit 2 ;;
esac
if ! command -v dot >/dev/null; then
  [ $check = yes ] && { echo "diagrams: skipped: Graphviz (dot) is not installed"; exit 77; }
  bash scripts/install-deps.sh
fi

img=docs/img
out=$img
if [ $check = yes ]; then
  out=$(mktemp -d -t kiv-diagrams.XXXXXX)
  trap 'rm -rf "$out"' EXIT
fi
for source in "$img"/*.dot; do
  name=$(basename "$source" .dot)
  dot -Tsvg "$source" -o "$out/$name.svg"
done
python3 "$img/sync_timing.py" "$out/sync-timing.svg"

[ $check = yes ] || { echo "diagrams: wrote $(cd "$img" && echo *.svg)"; exit 0; }
status=0
for drawn in "$out"/*.svg; do
  name=$(basename "$drawn")
  if ! cmp -s "$drawn" "$img/$name"; then
    echo "diagrams: $img/$name is not what its source draws; run bash scripts/diagrams.sh" >&2
    diff "$img/$name" "$drawn" | head -n 20 >&2 || true
    status=1
  fi
done
for committed in "$img"/*.svg; do
  [ -e "$out/$(basename "$committed")" ] || { echo "diagrams: $committed has no source" >&2; status=1; }
done
[ $status -eq 0 ] && echo "diagrams: $(cd "$img" && echo *.svg) are what their sources draw"
exit $status
