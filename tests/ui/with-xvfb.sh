#!/bin/bash
# Runs a command on a virtual X server of its own (Xvfb) and ends the server
# after it. The server picks a free display itself (-displayfd), so servers
# started at the same moment, by tests running in parallel or by other users
# of the machine, never pick the same one (xvfb-run -a can).
#   with-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND...
set -euo pipefail
screen=800x600x24
if [[ ${1:-} == -s ]]; then screen=$2; shift 2; fi
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed" >&2; exit 77; }
log=$(mktemp)
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -f "$log"' EXIT
# The server writes its display number once it accepts connections.
exec {numbers}< <(exec Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp -ac 2>"$log")
server=$!
display=
read -r -u "$numbers" display || true
if [[ ! $display =~ ^[0-9]+$ ]]; then
  echo "Xvfb did not start:" >&2
  cat "$log" >&2
  exit 1
fi
status=0
DISPLAY=":$display" "$@" || status=$?
exit $status
