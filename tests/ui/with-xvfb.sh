#!/bin/bash
# Runs a command on a virtual X server of its own (Xvfb) and ends the server
# after it. The display is taken with the X lock file, /tmp/.X<n>-lock, made
# here before the server starts (Xvfb makes none when it is told to say its
# display on a descriptor, -displayfd): every X server that shares /tmp, in
# any network namespace, and xvfb-run too, honour it, so servers started at
# the same moment by tests running in parallel, by other users or in other
# namespaces (whose sockets this one cannot see) never take the same display.
# A display whose socket is still taken in this namespace is passed over.
#   with-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND...
set -euo pipefail
screen=800x600x24
if [[ ${1:-} == -s ]]; then screen=$2; shift 2; fi
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed" >&2; exit 77; }
log=$(mktemp)
server= lock=
stop_server() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
  [[ -n $lock ]] && rm -f "$lock"
  lock=
}
trap 'stop_server; rm -f "$log"' EXIT

# Takes display $1 for this script (which lives as long as its server): the
# lock file is made only when none is there (noclobber is O_EXCL), with this
# shell's process id in the X servers' own format.
take_display() {
  local file=/tmp/.X$1-lock
  (set -o noclobber; printf '%10d\n' $$ >"$file") 2>/dev/null || return 1
  chmod 444 "$file"
  lock=$file
}

# Starts a server on display $1 (taken); true once it accepts clients.
start_server() {
  local numbers said
  # The server writes its display number once it listens.
  exec {numbers}< <(exec Xvfb ":$1" -nolock -displayfd 1 -screen 0 "$screen" -nolisten tcp -ac 2>"$log")
  server=$!
  said=
  read -r -u "$numbers" said || true
  exec {numbers}<&-
  [[ $said == "$1" ]] || return 1
  if command -v xdotool >/dev/null; then
    DISPLAY=":$1" xdotool getdisplaygeometry >/dev/null 2>&1 || return 1
  fi
  kill -0 "$server" 2>/dev/null
}

display=
for ((number = 1; number < 1000; number++)); do
  take_display "$number" || continue
  if start_server "$number"; then
    display=$number
    break
  fi
  echo "with-xvfb.sh: the X server on :$number cannot be used:" >&2
  cat "$log" >&2
  stop_server
done
[[ -n $display ]] || { echo "with-xvfb.sh: no free display" >&2; exit 1; }
status=0
DISPLAY=":$display" "$@" || status=$?
if ((status != 0)); then
  echo "with-xvfb.sh: the command ended with $status on :$display; the X server said:" >&2
  cat "$log" >&2
fi
exit $status
