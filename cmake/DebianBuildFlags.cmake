# Debian's build flags (dpkg-buildflags) with all of its hardening: the stack
# protector, _FORTIFY_SOURCE, format checks, read-only relocations bound at
# start (-z relro -z now) and position-independent programs. The package
# preset turns it on: the ICMP helper parses packets from the network.
# _FORTIFY_SOURCE is raised to 3 (Debian's default from dpkg 1.22 on), through
# dpkg-buildflags' own maintainer setting: at level 2 the compiler knows no
# bounds of the buffers the helper copies answers into (the caller's reply
# buffer), so no copy of it is checked. The stack clash protection and the
# control flow protection of the CPU (-fcf-protection) are added the same way,
# as dpkg 1.22 adds them (hardening=+stackclash, +branch) where bookworm's
# dpkg does not yet. (Bookworm's C library start files, Scrt1.o, crti.o and
# crtn.o, carry no IBT/SHSTK mark, so the linker marks no program of it as
# protected, Debian's own neither: hardening-check's control flow check is
# left out in the package check for that reason.)
option(HALVORO_DEBIAN_BUILDFLAGS "Build with the flags of dpkg-buildflags, hardening included" OFF)
if(HALVORO_DEBIAN_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(extra -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|amd64|i.86")
    string(APPEND extra " -fcf-protection")
  endif()
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    # From the source folder: -ffile-prefix-map maps it to ".".
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              "DEB_CPPFLAGS_MAINT_APPEND=-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3"
              "DEB_CFLAGS_MAINT_APPEND=${extra}" "DEB_CXXFLAGS_MAINT_APPEND=${extra}" ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  add_compile_options(${debian_CPPFLAGS})
  foreach(flag IN LISTS debian_CFLAGS)
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
  endforeach()
  foreach(flag IN LISTS debian_CXXFLAGS)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
  endforeach()
  add_link_options(${debian_LDFLAGS})
  # Programs as PIE, not only their objects compiled for it.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  message(STATUS "dpkg-buildflags: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
endif()
