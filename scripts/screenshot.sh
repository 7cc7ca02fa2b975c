#!/usr/bin/env bash
# Takes the README's screenshot: the real program under Xvfb, its main window
# captured with ImageMagick's import. Needs xvfb, imagemagick and x11-utils.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/main-window.png}
binary=$root/build/app/velmora-postvane
[ -x "$binary" ] || { echo "build the program first (scripts/run.sh)"; exit 1; }
work=$(mktemp -d)
trap 'kill "$app" "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
display=:97
Xvfb "$display" -screen 0 800x400x24 -nolisten tcp &
xvfb=$!
sleep 1
(cd "$work" && DISPLAY=$display QT_QPA_PLATFORM=xcb "$binary") &
app=$!
for _ in $(seq 50); do
  window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Velmora Postvane - /{print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "main window did not appear"; exit 1; }
sleep 1
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window "$window" -frame "$out"
echo "saved $out"
