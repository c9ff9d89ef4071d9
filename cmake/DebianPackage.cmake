# The Debian package: `cpack --preset package` after building the package
# preset (installed to /usr) writes halvoro_<version>_<arch>.deb. Its run-time
# dependencies are worked out from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvoro)
set(CPACK_PACKAGE_VENDOR "The Halvoro developers")
set(CPACK_PACKAGE_CONTACT "The Halvoro developers <halvoro@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "route tracer that probes every hop at once")
set(CPACK_PACKAGE_HOMEPAGE_URL "${HALVORO_URL}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, where dpkg-shlibdeps cannot see
# them; the window starts on none without them (Qt GUI only recommends them).
# The window's texts are Chinese in a Chinese locale (English in others), and a
# fresh Debian has no font for the Chinese: the
# smallest of Debian's CJK sans fonts that has every character of the window
# (WenQuanYi Micro Hei, 1.6 MB; see doc/fonts.md), or one of the larger two.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei | fonts-wqy-zenhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")  # Qt's dialogs in the window's language
# The programs' own catalogues are installed with them (translations/).
# The private libraries, for dpkg-shlibdeps to find the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${HALVORO_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Halvoro traces the route to a host, over IPv4 or IPv6, and measures the
round-trip time to every router on the way. Every hop is probed at once, one
thread per hop, with ICMP echo requests whose TTL (hop limit) is the hop
number; the hops are reported strictly in order, as lines and as a chart, and
saved as text, CSV or JSON. It needs no root: it uses the kernel's ICMP
datagram sockets.
.
This package has the window (halvoro) and the terminal program
(halvoro-trace).")
include(CPack)
