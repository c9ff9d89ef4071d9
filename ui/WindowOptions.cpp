/*
 * Turns the window program's command line into a set of options or a one-line error.
 * ParseWindowOptions walks a copy of the arguments with getopt_long, and each value is checked
 * before it is stored. The first problem ends the parse through Fail, so nothing read before it
 * reaches the caller. A repeated option keeps its last value. getopt's state is global to the
 * process, so two parses must not run at the same time.
 */
#include "ui/WindowOptions.h"

#include <getopt.h>

#include <vector>

#include "owners/AsOptions.h"
#include "platform/UserText.h"

namespace {

// Starting at 256 keeps these values clear of every character code, including the ':' and '?' that
// getopt_long returns for errors.
enum LongOnly : int { kAsZone = 256, kAsServer, kProtocol, kPort };

constexpr option kLongOptions[] = {
    {"as-zone", required_argument, nullptr, kAsZone},
    {"as-server", required_argument, nullptr, kAsServer},
    {"protocol", required_argument, nullptr, kProtocol},
    {"port", required_argument, nullptr, kPort},
    {nullptr, 0, nullptr, 0},
};

WindowOptionsResult Fail(std::string message) {
  WindowOptionsResult result;
  result.error = std::move(message);
  return result;
}

}  // namespace

WindowOptionsResult ParseWindowOptions(int argc, char* const argv[]) {
  // getopt may reorder what it is given; the application object keeps argv.
  std::vector<char*> args(argv, argv + argc);
  // Keeps the copy null-terminated like argv itself; argc still excludes this entry.
  args.push_back(nullptr);
  WindowOptionsResult result;
  asinfo::AsLookup::Settings& owners = result.options.owners;

  optind = 0;  // glibc: full re-initialisation of getopt's state
  // Silences getopt's own messages; errors leave only through the result.
  opterr = 0;
  // Leading ':' makes getopt report a missing value as ':'; '+' stops at the first argument.
  for (int c; (c = getopt_long(argc, args.data(), "+:", kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case kAsZone:
        if (std::string error = asinfo::ZoneOptionError(optarg); !error.empty()) return Fail(error);
        owners.zone = optarg;
        break;
      case kAsServer:
        if (std::string error = asinfo::ServerOptionError(optarg); !error.empty()) return Fail(error);
        owners.server = optarg;
        break;
      case kProtocol: {
        const std::optional<ProbeProtocol> named = ProtocolOfName(optarg);
        if (!named) return Fail(std::string("--protocol must be icmp, udp or tcp (got \"") + optarg + "\")");
        result.options.probe.protocol = *named;
        break;
      }
      case kPort: {
        const std::string text = optarg;
        // Five digits at most keep std::stol from overflowing, and signs or blanks are refused.
        // "70000" passes here and fails the range check; "-1" becomes 0 and fails there too.
        const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
        const long value = digits ? std::stol(text) : 0;
        if (value < 1 || value > 65535)
          return Fail("--port must be a whole number from 1 to 65535 (got \"" + text + "\")");
        result.options.probe.port = static_cast<std::uint16_t>(value);
        break;
      }
      case ':':
        // After a missing value, optopt holds the option's own number from kLongOptions.
        if (optopt == kProtocol) return Fail("--protocol needs a value: icmp, udp or tcp");
        if (optopt == kPort) return Fail("--port needs a value: a whole number from 1 to 65535");
        return Fail(optopt == kAsZone ? asinfo::kZoneOptionMissing : asinfo::kServerOptionMissing);
      default: {
        // An unknown or ambiguous option, or a value given to one that takes none.
        const int index = optind - 1;
        const std::string written = index > 0 && index < argc ? args[static_cast<std::size_t>(index)] : "?";
        // For an unknown long option optopt is 0. The text is cut at '=', so "--foo=1" is reported
        // as "--foo".
        if (optopt == 0 || written.rfind("--", 0) == 0)
          return Fail(platform::Filled(platform::UserText("Options", "unknown or ambiguous option %1"),
                                      {written.substr(0, written.find('='))}));
        return Fail(platform::Filled(platform::UserText("Options", "unknown option %1"),
                                    {"-" + std::string(1, static_cast<char>(optopt))}));
      }
    }
  }
  // Parsing stopped at the first plain argument, so "host --port 80" reports "host".
  if (optind < argc)
    return Fail(platform::Filled(platform::UserText("Options", "unexpected argument \"%1\""),
                                 {args[static_cast<std::size_t>(optind)]}));
  return result;
}

std::string WindowUsageHint(const std::string& program) {
  return platform::Filled(platform::UserText("Options", "Usage: %1 [--as-zone ZONE] [--as-server ADDR] [--protocol icmp|udp|tcp] [--port PORT]"), {program});
}
