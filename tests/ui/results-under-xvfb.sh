#!/bin/bash
# The program itself in the lab, on an X server, driven from outside as a user
# would: a trace of the lab's destination typed into the window; lines chosen
# with the keyboard and copied with Ctrl+C, and the chart copied through its
# menu, read back from the X clipboard with xclip; the text report saved through the list's context menu and the
# file dialog; and a save into a read-only folder (a read-only bind mount,
# which stops root too) that must show the system's reason, leave the older
# file there as it was and the list as it was.
#   results-under-xvfb.sh PROGRAM SCREENSHOT_DIR
# Run it with `lab.sh exec NAME unshare -m with-xvfb.sh ...` (it mounts).
set -euo pipefail
program=$1 shots=$2
for tool in xdotool xclip import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
[[ -n ${LAB_DEST_NAME:-} && -n ${LAB_ROUTERS:-} ]] || { echo "skipped: not run through lab.sh exec" >&2; exit 77; }
mkdir -p "$shots"
work=$(mktemp -d)
readonly=$work/readonly

"$program" &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  umount "$readonly" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$*" >&2
  import -window root "$shots/results-failure.png" 2>/dev/null || true
  exit 1
}

# Waits until the command succeeds; the bound (a minute at least) only guards
# against a hang, however loaded the machine.
await() {
  local what=$1
  shift
  for _ in $(seq 600); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $what"
    sleep 0.1
  done
  fail "no $what"
}

clipboard() { xclip -o -selection clipboard 2>/dev/null; }
key() { xdotool key --clearmodifiers "$@"; }
# The window that has the keyboard focus is titled $1; other windows than the
# main one carry the program's name after their own title.
focused_is() {
  local name
  name=$(xdotool getwindowfocus getwindowname 2>/dev/null) || return 1
  [[ $name == "$1" || $name == "$1 — Halvoro" ]]
}
focus_titled() {
  local window
  window=$(xdotool search --onlyvisible --name "^$1( — Halvoro)?\$" 2>/dev/null | tail -n1) || return 1
  # --sync waits for the focus without end when it never comes; each try of
  # await gets a few seconds of it.
  [[ -n $window ]] && timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null && focused_is "$1"
}

windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
more_windows_than() { (($(windows) > $1)); }

await "window titled Halvoro" focus_titled Halvoro
main=$(xdotool getwindowfocus)

# The host field has the focus; the Tab order leads through the settings.
xdotool type --delay 20 "$LAB_DEST_NAME"
key Tab Tab ctrl+a && xdotool type "$((LAB_ROUTERS + 3))"   # hops
key Tab ctrl+a && xdotool type 1                           # queries
key Tab Tab Tab ctrl+a && xdotool type 500                 # timeout (past the resolve and rounds boxes)
key Tab ctrl+a && xdotool type 0                           # wait
key Return
# Tab from the wait field: the chart switch (ticked), then the list.
key Tab space Tab

# Everything the list shows, copied; repeated until the trace has ended.
all_lines() { key ctrl+a ctrl+c && clipboard; }
completed() { [[ $(all_lines | tail -n1) == "追踪已完成。" ]]; }
await "closing line in the list" completed
lines=$(all_lines)
count=$(wc -l <<<"$lines")
(( count == 2 + LAB_ROUTERS + 1 + 1 )) || fail "the list has $count lines: $lines"
[[ $(sed -n 1p <<<"$lines") == "正在追踪路由到 $LAB_DEST_NAME [$LAB_DEST]" ]] || fail "first line: $lines"

# The first line and the two after it, chosen with the keyboard.
key Home shift+Down shift+Down ctrl+c
[[ $(clipboard) == "$(head -n3 <<<"$lines")" ]] || fail "the selection copied '$(clipboard)'"

# The chart, at the foot of the results (which end 73 pixels above the
# window's foot), copied through its menu (right button; its first item is
# "复制图表") as a picture.
read -r main_height < <(xdotool getwindowgeometry "$main" | awk '/Geometry/ {split($2, s, "x"); print s[2]}')
xdotool mousemove --window "$main" 250 $((main_height - 73 - 25)) click 3
key Down Return
png_copied() { xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx image/png; }
await "picture on the clipboard" png_copied
xclip -o -selection clipboard -t image/png >"$work/chart.png"
read -r chart_width chart_height < <(identify -format '%w %h\n' "$work/chart.png")
((chart_width > 300 && chart_height > 50)) || fail "the copied chart is ${chart_width}x$chart_height"
echo "chart copied: ${chart_width}x$chart_height"
xdotool mousemove --window "$main" 250 250

# Saves through the menu key: its last item is "保存报告…".
save_through_menu() {  # PATH
  local before
  before=$(windows)
  key Menu
  await "context menu" more_windows_than "$before"
  key Up Return
  await "file dialog" focused_is "保存报告"
  key ctrl+a && xdotool type --delay 10 "$1" && key Return
}

report=$work/route.txt
save_through_menu "$report"
await "report file" test -s "$report"
await "the window again" focus_titled Halvoro
expected_head="域名或地址: $LAB_DEST_NAME
目标地址: $LAB_DEST
转发次数: $((LAB_ROUTERS + 3))
查询次数: 1
超时时间: 500 ms
等待周期: 0 ms
解析地址: 否"
[[ $(head -n7 "$report") == "$expected_head" ]] || fail "report header: $(head -n8 "$report")"
[[ $(sed -n 9p "$report") == "" && $(tail -n +10 "$report") == "$lines" ]] || fail "report body differs from the list: $(cat "$report")"
echo "saved $report: $(wc -l <"$report") lines"

# A read-only folder that holds an older report.
mkdir "$readonly"
printf 'older\n' >"$readonly/old.txt"
mount --bind "$readonly" "$readonly"
mount -o remount,bind,ro "$readonly"
touch "$readonly/probe" 2>/dev/null && fail "the read-only bind mount takes writes"

# A message box: the focused window titled 保存报告 once the file dialog
# (wider than any message box) has gone, and not the box of `box_before`.
box= box_before=
box_shown() {
  focused_is "保存报告" || return 1
  box=$(xdotool getwindowfocus)
  [[ $box != "$box_before" ]] || return 1
  local width
  width=$(xdotool getwindowgeometry "$box" 2>/dev/null | awk '/Geometry/ {split($2, s, "x"); print s[1]}')
  ((width > 0 && width < 450))
}
# A new name first: the save fails at once.
save_through_menu "$readonly/new.txt"
await "message box about the failed save" box_shown
import -window root "$shots/results-save-failed.png"
key Return
await "the window again" focus_titled Halvoro
# Then the older report's name: the dialog asks before it replaces a file
# (Alt+Y), and the save fails.
save_through_menu "$readonly/old.txt"
await "question before the older report is replaced" box_shown
box_before=$box
key alt+y
await "message box about the failed save" box_shown
key Return
await "the window again" focus_titled Halvoro
[[ $(cat "$readonly/old.txt") == older && $(ls -A "$readonly") == old.txt ]] || fail "the read-only folder changed: $(ls -A "$readonly")"
[[ $(all_lines) == "$lines" ]] || fail "the list changed after the failed save"
echo "the failed save left the older file and the list as they were"

timeout 30 xdotool windowfocus --sync "$main" || fail "the main window did not take the focus"
key alt+c
for _ in $(seq 600); do  # a bound against a hang only, for a loaded machine
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Alt+C did not end the program"
trap - EXIT
umount "$readonly"
rm -rf "$work"
wait "$pid"
