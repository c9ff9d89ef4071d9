// Command-line options of the terminal program: the window's inputs, with the
// same limits and defaults, plus the output format.
#pragma once

#include <sys/socket.h>

#include <string>

#include "probe/ProbeKind.h"

namespace cli {

struct Options {
  std::string host;
  int family = AF_UNSPEC;     // AF_INET with -4, AF_INET6 with -6
  int hops = 30;              // 1..255
  int queries = 10;           // 1..100
  int timeout = 3000;         // 0..9999 ms
  int wait = 250;             // 0..10000 ms
  bool resolve = false;       // look up the hops' host names
  int rounds = 0;             // -c: 1..kMaxRounds rounds; 0: one-shot (or, with --watch, until stopped)
  bool watch = false;         // the rounds' table redrawn in place on the terminal
  bool allPaths = false;      // each query of a hop on a flow of its own
  ProbeKind probe;            // -P icmp|udp|tcp (--udp, --tcp) and -p PORT
  bool json = false;          // one JSON document at the end instead of the lines
  bool csv = false;           // the CSV table at the end instead of the lines
  std::string output;         // the report goes to this file (empty: standard output)
  bool asLookup = false;      // show who runs each hop (asks a third party about every hop)
  std::string asZone;         // IP-to-AS zone (empty: the public one)
  std::string asServer;       // name server for it (empty: the system's)
};

// What the command line asks for.
struct ParseResult {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Error;
  Options options;
  std::string error;  // for Action::Error: one line, without the program name
};

inline constexpr int kUsageExitCode = 2;
// The most rounds -c takes: about eleven days at one round a second.
inline constexpr int kMaxRounds = 1000000;

// Parses argv with getopt_long. Re-entrant: may be called several times in
// one process (it resets getopt's state). Never prints.
ParseResult ParseOptions(int argc, char* const argv[]);

// The text of --help and the one-line hint printed after an error.
std::string HelpText(const std::string& program);
std::string UsageHint(const std::string& program);
std::string VersionText();

}  // namespace cli
