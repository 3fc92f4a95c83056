#!/usr/bin/env bash
# Screenshot of a fresh effect's editor on the X display of the test run: starts
# editor_shot under Wine, waits for the window's rectangle, grabs the screen with
# ImageMagick, crops it to the dialog and checks that the picture is not blank.
# Usage: screenshot.sh <wine-run.sh> <editor_shot.exe> <Filter.dll> <output.png>
set -euo pipefail
runner=$1 shot=$2 dll=$3 out=$4
work=$(mktemp -d)
trap 'touch "$work/done"; rm -rf "$work"' EXIT

# Let Wine draw the caption and frame itself: the virtual display has no window manager.
"$runner" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null

"$runner" "$shot" "$dll" "$work/rect" "$work/done" &
pid=$!
for _ in $(seq 1 150); do
  [ -s "$work/rect" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/rect" ]; then
  echo "the editor did not come up" >&2
  exit 1
fi
read -r w h x y <"$work/rect"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
touch "$work/done"
wait "$pid"

size=$(identify -format '%wx%h' "$out")
colors=$(identify -format '%k' "$out")
echo "editor screenshot: $out ($size, $colors colours)"
[ "$size" = "${w}x${h}" ] || { echo "cropped to $size, expected ${w}x${h}" >&2; exit 1; }
# A drawn dialog has its face, text, frames and edit fields: many colours.
[ "$colors" -ge 4 ] || { echo "the picture is blank" >&2; exit 1; }
