#!/bin/bash
# The program itself on an X server: it starts with its window titled
# "Halvoro", 500 x 433 and centred on the screen, and Alt+C ends it with exit
# code 0, in whichever language it speaks. A picture of the screen is left in
# the screenshot folder (PICTURE.png, app-start.png by default). No trace is
# run: nothing leaves the machine.
#   app-under-xvfb.sh PROGRAM SCREENSHOT_DIR [PICTURE]    (run it under with-xvfb.sh)
set -euo pipefail
program=$1 shots=$2 picture=${3:-app-start}
for tool in xdotool import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
mkdir -p "$shots"

"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# Until the window is mapped (a window found before it is mapped may still
# have its first size of 1 x 1), or the program ends; the bound only guards
# against a hang, however loaded the machine.
window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^Halvoro$' 2>/dev/null | head -n1) && [[ -n $window ]] && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended before its window appeared" >&2; exit 1; }
  sleep 0.1
done
[[ -n $window ]] || { echo "no window titled Halvoro appeared" >&2; exit 1; }

read -r width height < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')
read -r x y < <(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
echo "window $window: ${width}x$height at $x,$y on ${screen_width}x$screen_height"
[[ $width == 500 && $height == 433 ]] || { echo "window is ${width}x$height, not 500x433" >&2; exit 1; }
off_x=$((x - (screen_width - width) / 2)) off_y=$((y - (screen_height - height) / 2))
((off_x >= -2 && off_x <= 2 && off_y >= -2 && off_y <= 2)) || { echo "window is not centred" >&2; exit 1; }
sleep 0.5
import -window root "$shots/$picture.png"
echo "screenshot: $shots/$picture.png"

xdotool windowfocus --sync "$window"
xdotool key --window "$window" alt+c
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then echo "Alt+C did not end the program" >&2; exit 1; fi
trap - EXIT
wait "$pid"
