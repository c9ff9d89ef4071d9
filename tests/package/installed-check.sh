#!/bin/bash
# The package on a fresh Debian 12, as its user gets it: apt installs the .deb
# with the dependencies it names; both programs find their libraries and the
# ICMP helper; the desktop entry, icon, metainfo, man page, completion,
# copyright and the translations are in place. Then, as a normal user in a lab network namespace,
# halvoro-trace traces the lab's destination (in Chinese under zh_CN.UTF-8,
# which this root has not generated, and in English under C), and the desktop entry's command
# shows the window under Xvfb. The fonts the package pulled in have a glyph for
# every character of each of the window's Chinese texts, and the window drawn
# with them differs from the window drawn without them, where Qt has only the
# missing glyph's box (a picture of it is left in SHOT). lintian finds no error
# or warning in the package, and hardening-check passes its programs and the
# ICMP helper. Run as root inside that fresh root.
#   installed-check.sh DEB LAB_SCRIPT XVFB_SCRIPT TEXTS [SHOT]
#     (tests/lab/lab.sh, tests/ui/with-xvfb.sh, the output of window-texts.sh)
set -Eeuo pipefail
readonly name=pkgcheck
fail() { echo "package check: $*" >&2; exit 1; }
deb=$(realpath "$1") lab=$2 xvfb=$3 texts=$(realpath "$4") shot=${5:-/tmp/halvoro-package-window.png}
[[ -s $texts ]] || fail "no window texts in $texts"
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
grep -q '^License: GPL-3+$' /usr/share/doc/halvoro/copyright &&
  grep -q '/usr/share/common-licenses/GPL-3' /usr/share/doc/halvoro/copyright ||
  fail "the copyright file does not name the GPL-3+ and the system's text of it"
for file in /usr/share/man/man1/halvoro.1.gz /usr/share/man/man1/halvoro-trace.1.gz /usr/share/doc/halvoro/changelog.gz \
  /usr/share/halvoro/translations/halvoro_en.qm; do
  [[ -f $file ]] || fail "$file is not installed"
done

echo "--- the window's Chinese texts in the fonts the package pulled in"
# Every character of a text, as fontconfig's hexadecimal charset.
charset() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-32LE | od -An -tx4 -v | xargs -n1 | sed 's/^0*//' | sort -u | xargs; }
command -v fc-list >/dev/null || fail "no fontconfig (fc-list) came with the package"
fc-list :lang=zh-cn family | sort -u
uncovered=0 count=0
while IFS= read -r text; do
  [[ -n $text ]] || continue
  count=$((count + 1))
  fonts=$(fc-list ":charset=$(charset "$text")" family)
  if [[ -z $fonts ]]; then
    echo "package check: no installed font has every character of \"$text\"" >&2
    uncovered=$((uncovered + 1))
  fi
done <"$texts"
((uncovered == 0)) || fail "$uncovered of $count window texts lack glyphs"
echo "all $count window texts ($(tr -d '\n' <"$texts" | grep -o . | sort -u | wc -l) characters) have glyphs in an installed font"
# The fonts as the package left them: the tools below must not add any.
cjk_fonts=$(fc-list -f '%{file}\n' :lang=zh-cn | sort -u)

echo "--- the tools of this check (not the package's)"
apt-get install -y -qq --no-install-recommends iproute2 nftables dnsmasq-base util-linux procps \
  xvfb xdotool imagemagick appstream desktop-file-utils lintian devscripts >/dev/null
[[ $(fc-list -f '%{file}\n' :lang=zh-cn | sort -u) == "$cjk_fonts" ]] || fail "the check's tools brought Chinese fonts of their own"
appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml
desktop-file-validate /usr/share/applications/halvoro.desktop

echo "--- lintian"
lintian_status=0
lintian_out=$(lintian "$deb" 2>/dev/null) || lintian_status=$?
echo "${lintian_out:-lintian: no errors, no warnings}"
((lintian_status == 0)) || fail "lintian ended with $lintian_status"
grep -qE '^[EW]: ' <<<"$lintian_out" && fail "lintian reports errors or warnings"

echo "--- hardening-check"
# Without the control flow check: bookworm's C library start files carry no
# IBT/SHSTK mark, so no program linked on it has one (Debian's own neither).
hardening-check --nocfprotection /usr/bin/halvoro /usr/bin/halvoro-trace "$private/libhalvoro-icmp.so" ||
  fail "hardening-check fails"

echo "--- halvoro-trace as a user in the lab"
"$lab" up "$name" --routers 3 >/dev/null
trap '"$lab" down "$name"' EXIT
eval "$("$lab" env "$name")"
out=$("$lab" unprivileged "$name" admitted env LANG=zh_CN.UTF-8 halvoro-trace -q 2 -z 0 -w 2000 -r "$LAB_DEST_NAME")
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

echo "--- halvoro-trace as a user in the lab, under C: English"
english=$("$lab" unprivileged "$name" admitted env LANG=C.UTF-8 halvoro-trace -q 1 -z 0 -w 2000 "$LAB_DEST")
echo "$english"
grep -qE "^Tracing route to .*${LAB_DEST//./\\.}" <<<"$english" && grep -qE '^ *1 min=' <<<"$english" &&
  grep -qx 'Trace complete.' <<<"$english" || fail "under C the lines are not English"

echo "--- halvoro-trace as a user whose group ping_group_range refuses"
set +e
refused_out=$("$lab" unprivileged "$name" refused env LANG=zh_CN.UTF-8 halvoro-trace -q 1 -z 0 "$LAB_DEST" 2>/tmp/refused.err.$$)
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

echo "--- the window's Chinese texts as Qt draws them"
# The window at its start, drawn once with the installed fonts and once with
# the fonts that have Chinese hidden from fontconfig: Qt then draws every
# Chinese character as the missing glyph's box. The two pictures must differ
# where the texts are; they would be alike if the texts were boxes in both.
work=$(mktemp -d)
trap '"$lab" down "$name"; rm -rf "$work"' EXIT
{
  echo '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
  echo '<include>/etc/fonts/fonts.conf</include><selectfont><rejectfont>'
  while IFS= read -r file; do echo "<glob>$file</glob>"; done <<<"$cjk_fonts"
  echo '</rejectfont></selectfont></fontconfig>'
} >"$work/without-cjk.conf"
chmod 1777 "$work" && chmod a+r "$work/without-cjk.conf"
[[ -z $(FONTCONFIG_FILE=$work/without-cjk.conf fc-list :lang=zh-cn) ]] || fail "the Chinese fonts could not be hidden"
picture() {  # FILE [ENV...]: the window at its start under a server of its own
  "$lab" unprivileged "$name" admitted env HOME=/tmp LANG=zh_CN.UTF-8 "${@:2}" "$xvfb" -s 1024x768x24 bash -c '
    halvoro & pid=$!
    for ((i = 0; i < 600; i++)); do
      window=$(xdotool search --onlyvisible --name "^Halvoro\$" 2>/dev/null | head -n1)
      [[ -n $window ]] && break
      kill -0 $pid 2>/dev/null || exit 1
      sleep 0.1
    done
    [[ -n $window ]] || { kill $pid; exit 1; }
    # Once drawn: two pictures in a row alike (a bound against a hang only).
    for ((i = 0; i < 600; i++)); do
      import -window "$window" "png:$0.next" || break
      [[ -f $0 && $(compare -metric AE "$0" "$0.next" null: 2>&1) == 0 ]] && break
      mv "$0.next" "$0"
      sleep 0.1
    done
    rm -f "$0.next"
    kill $pid; wait $pid 2>/dev/null; [[ -f $0 ]]' "$1"
}
picture "$work/with.png" || fail "no picture of the window"
picture "$work/without.png" FONTCONFIG_FILE="$work/without-cjk.conf" || fail "no picture of the window without Chinese fonts"
differ=$(compare -metric AE "$work/with.png" "$work/without.png" null: 2>&1 | awk '{ printf "%d", $1 }') || true
echo "pixels that differ with and without the Chinese fonts: $differ of $(identify -format '%w x %h' "$work/with.png")"
[[ $differ =~ ^[0-9]+$ ]] && ((differ > 500)) || fail "the window looks the same without the Chinese fonts: its texts are boxes"
cp "$work/with.png" "$shot" && echo "a picture of the window: $shot"
echo "package check: passed"
