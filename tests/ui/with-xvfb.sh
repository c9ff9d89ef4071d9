#!/bin/bash
# Runs a command on a virtual X server of its own (Xvfb) and ends the server
# after it. The server picks a free display itself (-displayfd), so servers
# started at the same moment, by tests running in parallel or by other users
# of the machine, never pick the same one (xvfb-run -a can). A server that
# cannot be reached on the display it names (one of another network
# namespace, whose sockets this one cannot see, may hold it) is replaced.
#   with-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND...
set -euo pipefail
screen=800x600x24
if [[ ${1:-} == -s ]]; then screen=$2; shift 2; fi
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed" >&2; exit 77; }
log=$(mktemp)
server=
stop_server() {
  [[ -n $server ]] || return 0
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
}
trap 'stop_server; rm -f "$log"' EXIT

# Starts a server; true once it accepts clients on $display.
start_server() {
  local numbers
  # The server writes its display number once it listens.
  exec {numbers}< <(exec Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp -ac 2>"$log")
  server=$!
  display=
  read -r -u "$numbers" display || true
  exec {numbers}<&-
  [[ $display =~ ^[0-9]+$ ]] || return 1
  if command -v xdotool >/dev/null; then
    DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1 || return 1
  fi
  kill -0 "$server" 2>/dev/null
}

for attempt in 1 2 3 4 5; do
  start_server && break
  echo "with-xvfb.sh: the X server on :${display:-?} cannot be used (attempt $attempt):" >&2
  cat "$log" >&2
  stop_server
  ((attempt < 5)) || exit 1
done
status=0
DISPLAY=":$display" "$@" || status=$?
if ((status != 0)); then
  echo "with-xvfb.sh: the command ended with $status on :$display; the X server said:" >&2
  cat "$log" >&2
fi
exit $status
