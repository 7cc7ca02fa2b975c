#!/usr/bin/env bash
# Takes the README's screenshot: the real program under Xvfb, its main window
# captured with ImageMagick's import, framed by openbox so the caption shows.
# Needs xvfb, imagemagick, x11-utils and openbox.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/main-window.png}
binary=$root/build/app/velmora-postvane
[ -x "$binary" ] || { echo "build the program first (scripts/run.sh)"; exit 1; }
work=$(mktemp -d)
trap 'kill "$app" "$wm" "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
display=:97
Xvfb "$display" -screen 0 800x400x24 -nolisten tcp &
xvfb=$!
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
VELMORA_HOME=$work DISPLAY=$display QT_QPA_PLATFORM=xcb LANG=en_GB.UTF-8 "$binary" &
app=$!
for _ in $(seq 50); do
  window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Velmora Postvane - / && !found {print $1; found=1}')
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "main window did not appear"; exit 1; }
sleep 1
mkdir -p "$(dirname "$out")"
# Capture the window with its frame: the frame is the window's parent under openbox.
frame=$(DISPLAY=$display xwininfo -id "$window" -children | awk '/Parent window id:/{print $4}')
DISPLAY=$display import -window "${frame:-$window}" "$out"
echo "saved $out"
