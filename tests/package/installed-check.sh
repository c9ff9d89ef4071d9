#!/bin/bash
# The package on a fresh Debian 12, as its user gets it: apt installs the .deb
# with the dependencies it names; both programs find their libraries and the
# ICMP helper; the desktop entry, icon, metainfo, man page, completion and
# copyright are in place. Then, as a normal user in a lab network namespace,
# halvoro-trace traces the lab's destination, and the desktop entry's command
# shows the window under Xvfb. Run as root inside that fresh root.
#   installed-check.sh DEB LAB_SCRIPT XVFB_SCRIPT   (tests/lab/lab.sh, tests/ui/with-xvfb.sh)
set -Eeuo pipefail
deb=$(realpath "$1") lab=$2 xvfb=$3
readonly name=pkgcheck
fail() { echo "package check: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

echo "--- apt-get install $deb"
apt-get update -qq
apt-get install -y -qq "$deb" >/dev/null
dpkg-query -W -f='${Package} ${Version} ${Installed-Size} KiB installed\n' halvoro

# Before anything else is installed: only what the package pulled in.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
private=/usr/lib/$multiarch/halvoro
for file in /usr/bin/halvoro /usr/bin/halvoro-trace "$private/libhalvoro-icmp.so" "$private/libhalvoro-kernel.so"; do
  [[ -f $file ]] || fail "$file is not installed"
  if ldd "$file" | grep -q 'not found'; then
    ldd "$file" >&2
    fail "$file misses libraries"
  fi
done
halvoro-trace --version
for file in /usr/share/applications/halvoro.desktop /usr/share/man/man1/halvoro-trace.1* \
  /usr/share/bash-completion/completions/halvoro-trace /usr/share/doc/halvoro/copyright \
  /usr/share/icons/hicolor/scalable/apps/halvoro.svg /usr/share/metainfo/*.metainfo.xml; do
  [[ -f $file ]] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
  [[ -f /usr/share/icons/hicolor/${size}x$size/apps/halvoro.png ]] || fail "no ${size}x$size icon"
done
grep -q 'GNU GENERAL PUBLIC LICENSE' /usr/share/doc/halvoro/copyright || fail "the copyright file has no licence text"

echo "--- the tools of this check (not the package's)"
apt-get install -y -qq --no-install-recommends iproute2 nftables dnsmasq-base util-linux procps \
  xvfb xdotool appstream desktop-file-utils >/dev/null
appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml
desktop-file-validate /usr/share/applications/halvoro.desktop

echo "--- halvoro-trace as a user in the lab"
"$lab" up "$name" --routers 3 >/dev/null
trap '"$lab" down "$name"' EXIT
eval "$("$lab" env "$name")"
out=$("$lab" unprivileged "$name" admitted halvoro-trace -q 2 -z 0 -w 2000 -r "$LAB_DEST_NAME")
echo "$out"
expected=("正在追踪路由到 $LAB_DEST_NAME \\[$LAB_DEST\\]")
for ((k = 1; k <= LAB_ROUTERS; k++)); do
  router=LAB_ROUTER_$k router_name=LAB_ROUTER_NAME_$k
  expected+=("^ *$k 最小=.* ${!router//./\\.} \\(${!router_name//./\\.}\\)\$")
done
expected+=("^ *$((LAB_ROUTERS + 1)) 最小=.* ${LAB_DEST//./\\.} \\(${LAB_DEST_NAME//./\\.}\\)\$" "^追踪已完成。\$")
for line in "${expected[@]}"; do
  grep -qE -- "$line" <<<"$out" || fail "no line matching: $line"
done

echo "--- halvoro-trace as a user whose group ping_group_range refuses"
set +e
refused_out=$("$lab" unprivileged "$name" refused halvoro-trace -q 1 -z 0 "$LAB_DEST" 2>/tmp/refused.err.$$)
refused_status=$?
set -e
refused_err=$(cat /tmp/refused.err.$$); rm -f /tmp/refused.err.$$
echo "$refused_out"; echo "$refused_err"
[[ $refused_status == 1 ]] || fail "refused: exit status $refused_status, not 1"
[[ $refused_out == '错误创建 Ping("Unable to get ping handle)' ]] || fail "refused: the error line is not the window's"
grep -q 'ping_group_range' <<<"$refused_err" || fail "refused: no hint about net.ipv4.ping_group_range on stderr"

echo "--- the desktop entry's command as a user in the lab, under Xvfb"
command=$(sed -n 's/^Exec=//p' /usr/share/applications/halvoro.desktop)
icon=$(sed -n 's/^Icon=//p' /usr/share/applications/halvoro.desktop)
[[ -f /usr/share/icons/hicolor/48x48/apps/$icon.png ]] || fail "the desktop entry's icon $icon is not installed"
# The window is looked for until it shows or the program ends (at most 60 s).
"$lab" unprivileged "$name" admitted env HOME=/tmp "$xvfb" -s 1024x768x24 bash -c '
  '"$command"' & pid=$!
  for ((i = 0; i < 600; i++)); do
    window=$(xdotool search --onlyvisible --name "^Halvoro\$" 2>/dev/null | head -n1)
    [[ -n $window ]] && break
    kill -0 $pid 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n $window ]] || { echo "no window titled Halvoro showed" >&2; kill $pid; exit 1; }
  xdotool getwindowgeometry "$window"
  kill $pid; wait $pid 2>/dev/null; exit 0'
echo "package check: passed"
