#!/bin/bash
# The program on a machine without a display: --version and --help answer on
# standard output with status 0 and nothing on standard error; without any
# display, or with one that no server holds, it says so in one line on
# standard error and ends with status 1 (not Qt's abort, 134). No window
# opens and nothing is sent anywhere.
#   app-headless.sh PROGRAM VERSION
set -uo pipefail
program=$1 version=$2
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failed=0

# A display number that no X server here holds: no lock file, no socket.
free=
for n in $(seq 4000 4999); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  free=:$n
  break
done
[[ -n $free ]] || { echo "no free display number to try" >&2; exit 1; }

# check NAME STATUS STDOUT-PATTERN STDERR-TEXT -- ENV... -- ARGS...
# STDOUT-PATTERN is a grep -E pattern the first line must match (empty: no
# output at all); STDERR-TEXT the whole of standard error.
check() {
  local name=$1 status=$2 pattern=$3 expected_err=$4
  shift 5
  local env=()
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${env[@]}" "$program" "$@" >"$out" 2>"$err" </dev/null
  local got=$?
  local problems=()
  ((got == status)) || problems+=("status $got, not $status")
  if [[ -z $pattern ]]; then
    [[ ! -s $out ]] || problems+=("unexpected output: $(head -c 200 "$out")")
  else
    head -n1 "$out" | grep -Eq -- "$pattern" || problems+=("first line $(head -n1 "$out" | cat -A) does not match $pattern")
  fi
  [[ $(cat "$err") == "$expected_err" ]] || problems+=("standard error was: $(cat -A "$err" | head -c 600)")
  if ((${#problems[@]})); then
    failed=1
    printf 'FAIL %s:\n' "$name" >&2
    printf '  %s\n' "${problems[@]}" >&2
  else
    echo "ok   $name"
  fi
}

check "--version" 0 "^halvoro $version\$" "" -- -- --version
check "--version after Qt's options" 0 "^halvoro $version\$" "" -- -- -platform xcb --version
check "--help" 0 "^Usage: halvoro " "" -- -- --help
check "-h" 0 "^Usage: halvoro " "" -- -- -h
check "no display at all" 1 "" "halvoro: cannot open the display: DISPLAY and WAYLAND_DISPLAY are unset" -- --
check "a display no server holds" 1 "" "halvoro: cannot open the display $free" -- DISPLAY=$free --
check "-display naming one" 1 "" "halvoro: cannot open the display $free" -- -- -display "$free"
check "--version after --" 1 "" "halvoro: cannot open the display: DISPLAY and WAYLAND_DISPLAY are unset" -- -- -- --version

# The help names the options it offers, and what to do without a display.
"$program" --help >"$out" 2>&1
for word in --help --version -h xvfb-run; do
  grep -q -- "$word" "$out" || { echo "FAIL --help does not mention $word" >&2; failed=1; }
done
exit "$failed"
