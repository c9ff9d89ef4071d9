// The window program's command line: where "显示网络归属 (AS)" asks, with the
// terminal program's options and checks (--as-zone ZONE, --as-server ADDR, each
// also as --name=VALUE), and what the window probes with at first
// (--protocol icmp|udp|tcp, --port PORT). Nothing else: no host, no other option. Qt's own
// options are taken off the command line by the application object first.
#pragma once

#include <string>

#include "owners/AsLookup.h"
#include "probe/ProbeKind.h"

struct WindowOptions {
  // The public zone through the system's name servers unless the command line says otherwise.
  asinfo::AsLookup::Settings owners;
  ProbeKind probe;  // echo requests unless the command line says otherwise
};

struct WindowOptionsResult {
  WindowOptions options;
  std::string error;  // empty, or one line without the program name
};

inline constexpr int kWindowUsageExitCode = 2;

// Leaves argv as it is. Never prints.
WindowOptionsResult ParseWindowOptions(int argc, char* const argv[]);

// The line printed after an error.
std::string WindowUsageHint(const std::string& program);
