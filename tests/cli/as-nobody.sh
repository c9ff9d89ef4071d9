#!/bin/sh
# Runs a command as the user nobody (group nogroup, no other groups), with a
# file mode mask of 022; exits 77 (skipped) where that cannot be done: not
# root, no setpriv, or a program nobody cannot reach.
[ "$(id -u)" = 0 ] || { echo "not root: cannot become nobody"; exit 77; }
command -v setpriv >/dev/null || { echo "setpriv (util-linux) is missing"; exit 77; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_nobody test -x "$1" || { echo "nobody cannot run $1 (a folder on its way is closed)"; exit 77; }
umask 022
HOME=/tmp exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
