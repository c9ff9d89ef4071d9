#!/bin/bash
# Run through `lab.sh unprivileged NAME refused`: a user whose group the lab's
# ping_group_range refuses, without raw sockets. halvoro-trace writes the
# window's error line unchanged on standard output, then on standard error
# the hint that names the range and how to widen it, and exits with 1.
#   ping-hint-lab-test.sh PROGRAM
set -uo pipefail
program=$1
[[ ${LAB_UNPRIVILEGED_MODE:-} == refused ]] || { echo "start this through lab.sh unprivileged NAME refused" >&2; exit 1; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT
out=$("$program" -q 1 -z 0 -w 500 "$LAB_DEST" 2>"$err")
status=$?
echo "stdout: $out"; echo "stderr: $(<"$err")"
fail=0
[[ $status == 1 ]] || { echo "exit status $status, not 1" >&2; fail=1; }
[[ $out == '错误创建 Ping("Unable to get ping handle)' ]] || { echo "the error line changed" >&2; fail=1; }
range=$(tr '\t' ' ' </proc/sys/net/ipv4/ping_group_range)
grep -qF "net.ipv4.ping_group_range is \"$range\"" "$err" &&
  grep -qF 'sudo sysctl -w net.ipv4.ping_group_range="0 2147483647"' "$err" ||
  { echo "no hint naming the range \"$range\" and the command that widens it" >&2; fail=1; }
exit $fail
