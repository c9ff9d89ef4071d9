/*
 * Turns a command line into a ParseResult: a run with its settings, a request for help or the
 * version, or an error message. ParseOptions lets getopt_long hand back one code per option; codes
 * found in the table of numeric options share one range-checked path, the rest go through a
 * switch. A bad option ends the parsing at once, while checks that need the whole command line
 * wait until the loop is over. The position and the current value live in getopt's globals
 * (optind, optarg, optopt), which OffendingOption reads too, so two parses must not run at the
 * same time. The help, usage and version texts are returned as strings, and printing them is left
 * to the caller.
 */
#include "cli/Options.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>

#include <charconv>
#include <limits>
#include <string_view>

#include "owners/AsOptions.h"
#include "platform/UserText.h"
#include "platform/WinSock.h"

#ifndef HALVORO_VERSION
// Used when the build defines no version; VersionText then gives "halvoro-trace unknown". A
// definition from the build must be a string literal too, quotes included, as it is appended to a
// std::string.
#define HALVORO_VERSION "unknown"
#endif

namespace cli {
namespace {

// A numeric option: its names, its limits and where its value goes.
struct NumberOption {
  // Also the code getopt_long returns for the long spelling, so one look-up serves both.
  int shortName;
  // Without the dashes, and for messages alone: getopt matches the names in kLongOptions.
  const char* longName;
  const char* valueName;
  // Both limits are allowed values, and both are quoted in the error messages.
  int low, high;
  // A pointer to member, so that one function can store any of these values in whichever Options
  // object is being filled.
  int Options::*field;
};

// A row here is not enough for a new option: getopt must know it as well, through a row in
// kLongOptions with the same letter and the letter with a ':' in kShortOptions.
constexpr NumberOption kNumberOptions[] = {
    {'m', "hops", "N", 1, 255, &Options::hops},
    {'q', "queries", "N", 1, 100, &Options::queries},
    {'w', "timeout", "MS", 0, 9999, &Options::timeout},
    {'z', "wait", "MS", 0, 10000, &Options::wait},
    {'c', "rounds", "N", 1, kMaxRounds, &Options::rounds},
};

// Codes for options without a letter. They start at 256, beyond any character, so they cannot
// collide with a short option. kJson has to stay the smallest, because the unknown-option branch
// of ParseOptions tests for optopt >= kJson.
enum LongOnly : int { kJson = 256, kCsv, kVersion, kAsZone, kAsServer, kAllPaths, kWatch, kUdp, kTcp };

// The last column is what getopt_long returns, since the flag column is null. Where it holds a
// letter, the long and the short spelling arrive at the same case. The row of zeros ends the
// table; without it getopt would read past the array.
constexpr option kLongOptions[] = {
    {"hops", required_argument, nullptr, 'm'},
    {"queries", required_argument, nullptr, 'q'},
    {"timeout", required_argument, nullptr, 'w'},
    {"wait", required_argument, nullptr, 'z'},
    {"rounds", required_argument, nullptr, 'c'},
    {"watch", no_argument, nullptr, kWatch},
    {"resolve", no_argument, nullptr, 'r'},
    {"all-paths", no_argument, nullptr, kAllPaths},
    {"protocol", required_argument, nullptr, 'P'},
    {"udp", no_argument, nullptr, kUdp},
    {"tcp", no_argument, nullptr, kTcp},
    {"port", required_argument, nullptr, 'p'},
    {"json", no_argument, nullptr, kJson},
    {"csv", no_argument, nullptr, kCsv},
    {"output", required_argument, nullptr, 'o'},
    {"as-lookup", no_argument, nullptr, 'A'},
    {"as-zone", required_argument, nullptr, kAsZone},
    {"as-server", required_argument, nullptr, kAsServer},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Leading ':' makes getopt report a missing value as ':' and stay silent.
constexpr const char* kShortOptions = ":m:q:w:z:c:o:P:p:rhA46";

// Called with the code of an option just read, and with optopt when a value is missing. Null means
// that the option is not numeric.
const NumberOption* FindNumberOption(int shortName) {
  for (const auto& o : kNumberOptions)
    if (o.shortName == shortName) return &o;
  return nullptr;
}

// For the hops row this gives "-m/--hops".
std::string OptionNames(const NumberOption& o) {
  return std::string("-") + static_cast<char>(o.shortName) + "/--" + o.longName;
}

// Quotes the text as typed: "-m 300" is answered with the limits 1 and 255 and got "300".
std::string RangeError(const NumberOption& o, std::string_view text) {
  return platform::Filled(platform::UserText("Options", "%1 must be a whole number from %2 to %3 (got \"%4\")"),
                          {OptionNames(o), std::to_string(o.low), std::to_string(o.high), text});
}

// Decimal digits with an optional leading '+'; nothing else, not even blanks.
// A number too large for int counts as out of range, not as "not a number".
enum class NumberKind { Valid, OutOfRange, NotANumber };

// Writes value only when it returns Valid. Both other results leave it alone, so a caller has to
// test the result before it looks at the number.
NumberKind ParseWholeNumber(std::string_view text, long long& value) {
  // Drops a single '+': "+5" is 5, while "++5" still has a sign left and fails the digit test
  // below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches the empty text and a lone "+", which the digit loop would let through.
  if (text.empty()) return NumberKind::NotANumber;
  // Refuses "-1", "1e3" and " 7". With nothing but digits left, from_chars reads to the end of the
  // text, which is why its end pointer need not be checked.
  for (char c : text)
    if (c < '0' || c > '9') return NumberKind::NotANumber;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Two ways to be too large: 99999999999999999999 does not fit 64 bits, and from_chars then
  // leaves magnitude at 0, so only ec tells; 3000000000 fits, but exceeds the int limit of
  // 2147483647.
  if (ec == std::errc::result_out_of_range ||
      magnitude > static_cast<unsigned long long>(std::numeric_limits<int>::max()))
    return NumberKind::OutOfRange;
  (void)end;
  value = static_cast<long long>(magnitude);
  return NumberKind::Valid;
}

// Stores the value only after both checks; on failure the option keeps what it had and error holds
// the message. When an option is repeated the last one wins: "-m 5 -m 9" gives 9.
bool TakeNumber(const NumberOption& o, const char* text, Options& options, std::string& error) {
  long long value = 0;
  if (ParseWholeNumber(text, value) != NumberKind::Valid || value < o.low || value > o.high) {
    error = RangeError(o, text);
    return false;
  }
  // The cast loses nothing, since the value lies between two int limits.
  options.*o.field = static_cast<int>(value);
  return true;
}

// The option as the user wrote it, for messages about unknown options.
std::string OffendingOption(int argc, char* const argv[], int shortName) {
  // A printable letter is enough to name a short option. Callers pass 0 to ask for the text from
  // argv instead; '?' and ':' go that way too, as getopt uses them as result codes.
  if (shortName > 0 && shortName < 128 && shortName != '?' && shortName != ':')
    return std::string("-") + static_cast<char>(shortName);
  // getopt_long has already stepped past a long option when it reports it, so the option stands
  // one place before optind.
  int index = optind - 1;
  // Index 0 is left out because it is the program's name, not an option.
  if (index > 0 && index < argc) return argv[index];
  return "?";
}

// -4 with an IPv6 address or -6 with a dotted IPv4 one asks for what cannot
// be: said here, instead of a failed look-up of the address as a name.
std::string FamilyContradiction(const Options& options) {
  // Only an explicit -4 or -6 can contradict the host; with AF_UNSPEC neither branch is taken and
  // the text comes back empty.
  if (options.family == AF_INET) {
    sockaddr_in6 literal{};
    if (platform::ParseIpv6Literal(options.host, literal))
      return platform::Filled(platform::UserText("Options", "-4 asks for IPv4, but %1 is an IPv6 address"), {options.host});
  } else if (options.family == AF_INET6) {
    // inet_pton takes just the full form of four numbers, so a short form such as "127.1" is not
    // caught here and goes on as a name.
    in_addr dotted{};
    if (inet_pton(AF_INET, options.host.c_str(), &dotted) == 1)
      return platform::Filled(platform::UserText("Options", "-6 asks for IPv6, but %1 is an IPv4 address"), {options.host});
  }
  return {};
}

// Starts from a fresh result, so the options read before the error are not passed on.
ParseResult Fail(std::string message) {
  ParseResult r;
  r.action = ParseResult::Action::Error;
  r.error = std::move(message);
  return r;
}

}  // namespace

// The first bad option in command-line order decides the message. Help and version need no HOST,
// but the options around them must still be valid: "--help -m 0" is an error. With both given,
// help wins.
ParseResult ParseOptions(int argc, char* const argv[]) {
  ParseResult result;
  result.action = ParseResult::Action::Run;
  Options& options = result.options;

  optind = 0;  // glibc: full re-initialisation of getopt's state
  opterr = 0;
  // Only noted in the loop and acted on after it, so that options further along are still checked.
  bool help = false, version = false;
  // Remembered because -p may come before the protocol it depends on: "-p 53 --udp" is as good as
  // "--udp -p 53".
  bool portGiven = false;
  // -P, --udp and --tcp name one protocol; naming two different ones is an
  // error rather than the last one winning.
  std::optional<ProbeProtocol> protocol;
  // Returns false when another protocol was named before. Naming the same one twice, as in "-P udp
  // --udp", is accepted.
  auto takeProtocol = [&protocol](ProbeProtocol wanted) {
    if (protocol && *protocol != wanted) return false;
    protocol = wanted;
    return true;
  };
  for (;;) {
    // glibc moves operands behind the options as it goes, so "HOST -m 5" works as well (unless
    // POSIXLY_CORRECT is set). The last argument is null because the returned code alone
    // identifies a long option.
    int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    // From here on optind is the index of the first operand, which the HOST checks below rely on.
    if (c == -1) break;
    // Numeric options are taken before the switch and so need no case there. The codes ':' and '?'
    // are not in the table and fall through to it.
    if (const NumberOption* number = FindNumberOption(c)) {
      std::string error;
      if (!TakeNumber(*number, optarg, options, error)) return Fail(error);
      continue;
    }
    switch (c) {
      case 'r': options.resolve = true; break;
      case kAllPaths: options.allPaths = true; break;
      case 'P': {
        const std::optional<ProbeProtocol> named = ProtocolOfName(optarg);
        if (!named) return Fail(std::string("-P/--protocol must be icmp, udp or tcp (got \"") + optarg + "\")");
        if (!takeProtocol(*named)) return Fail("-P, --udp and --tcp name different protocols");
        break;
      }
      case kUdp:
      case kTcp:
        // Goes through the same test as -P, so "--udp --tcp" and "-P tcp --udp" fail alike.
        if (!takeProtocol(c == kUdp ? ProbeProtocol::Udp : ProbeProtocol::Tcp))
          return Fail("-P, --udp and --tcp name different protocols");
        break;
      case 'p': {
        long long value = 0;
        // Port 0 is refused. The result is tested first, as value is meaningless unless the text
        // was Valid.
        if (ParseWholeNumber(optarg, value) != NumberKind::Valid || value < 1 || value > 65535)
          return Fail(std::string("-p/--port must be a whole number from 1 to 65535 (got \"") + optarg + "\")");
        options.probe.port = static_cast<std::uint16_t>(value);
        portGiven = true;
        break;
      }
      case '4':
      case '6': {
        const int family = c == '4' ? AF_INET : AF_INET6;
        // AF_UNSPEC stands for "not chosen yet". Repeating the same flag does no harm; the other
        // one is an error.
        if (options.family != AF_UNSPEC && options.family != family) return Fail(platform::UserText("Options", "-4 and -6 exclude each other"));
        options.family = family;
        break;
      }
      case kJson: options.json = true; break;
      case kCsv: options.csv = true; break;
      case kWatch: options.watch = true; break;
      case 'o':
        // getopt accepts an empty value, as in --output= or -o "", so it is caught here and
        // answered like a missing one.
        if (*optarg == '\0') return Fail(platform::UserText("Options", "-o/--output needs a value: a file name"));
        options.output = optarg;
        break;
      case 'A': options.asLookup = true; break;
      case kAsZone:
        // An empty string from the check means that the zone is acceptable; otherwise it is the
        // message for the user.
        if (std::string error = asinfo::ZoneOptionError(optarg); !error.empty()) return Fail(error);
        options.asZone = optarg;
        // Naming a zone switches the look-up on, since the zone would have no effect without it.
        // The server option below does the same.
        options.asLookup = true;
        break;
      case kAsServer:
        if (std::string error = asinfo::ServerOptionError(optarg); !error.empty()) return Fail(error);
        options.asServer = optarg;
        options.asLookup = true;
        break;
      case 'h': help = true; break;
      case kVersion: version = true; break;
      // A value is missing. optopt holds the letter or, for a long option, the code from
      // kLongOptions, so "-m" and "--hops" get the same message.
      case ':': {
        const NumberOption* missing = FindNumberOption(optopt);
        if (missing)
          return Fail(platform::Filled(platform::UserText("Options", "%1 needs a value: a whole number from %2 to %3"),
                                       {OptionNames(*missing), std::to_string(missing->low),
                                        std::to_string(missing->high)}));
        if (optopt == 'o') return Fail(platform::UserText("Options", "-o/--output needs a value: a file name"));
        if (optopt == 'P') return Fail(platform::UserText("Options", "-P/--protocol needs a value: icmp, udp or tcp"));
        if (optopt == 'p') return Fail(platform::UserText("Options", "-p/--port needs a value: a whole number from 1 to 65535"));
        if (optopt == kAsZone) return Fail(asinfo::kZoneOptionMissing);
        if (optopt == kAsServer) return Fail(asinfo::kServerOptionMissing);
        // Each option that takes a value now has its own message above; this one serves a new
        // option added to the getopt tables without one.
        return Fail(platform::Filled(platform::UserText("Options", "option %1 needs a value"), {OffendingOption(argc, argv, 0)}));
      }
      default: {
        // '?': an unknown or ambiguous long option (optopt 0), a value given
        // to a long option that takes none (optopt its value), or an unknown
        // short option (optopt the letter).
        if (optopt == 0 || optopt >= kJson || optopt == 'r' || optopt == 'h' || optopt == 'A') {
          // The 0 forces the text from argv. The letters tested above are valid short options
          // without a value, so here they can only come from the long spelling, as in
          // "--resolve=x", and "-r" would not be what the user wrote.
          std::string written = OffendingOption(argc, argv, 0);
          // Cuts "--json=1" down to "--json". Without a '=' find returns npos and the whole text
          // is kept.
          std::string name = written.substr(0, written.find('='));
          // getopt accepts unique beginnings of long names, so "--ho" is --hops, but "--h" could
          // also be --help and ends here.
          if (optopt == 0) return Fail(platform::Filled(platform::UserText("Options", "unknown or ambiguous option %1"), {name}));
          return Fail(platform::Filled(platform::UserText("Options", "option %1 takes no value"), {name}));
        }
        return Fail(platform::Filled(platform::UserText("Options", "unknown option %1"), {OffendingOption(argc, argv, optopt)}));
      }
    }
  }
  if (options.json && options.csv) return Fail(platform::UserText("Options", "--csv and --json exclude each other"));
  // Must come before the port check, which asks the probe settings whether they mean echo
  // requests. With no protocol named, the default in Options stands.
  if (protocol) options.probe.protocol = *protocol;
  if (portGiven && options.probe.IsEcho())
    return Fail(platform::UserText("Options", "-p/--port needs -P udp or -P tcp (--udp, --tcp)"));
  // Placed before the HOST checks, so that "--help" works on its own.
  if (help) {
    result.action = ParseResult::Action::Help;
    return result;
  }
  if (version) {
    result.action = ParseResult::Action::Version;
    return result;
  }
  if (optind >= argc) return Fail(platform::UserText("Options", "missing HOST"));
  // Names the first operand too many: for "a b c" that is "b".
  if (argc - optind > 1) return Fail(platform::Filled(platform::UserText("Options", "unexpected argument \"%1\""), {argv[optind + 1]}));
  options.host = argv[optind];
  // Needs both the host and the family, so it can run only once the host is stored and all options
  // have been read.
  if (std::string contradiction = FamilyContradiction(options); !contradiction.empty()) return Fail(contradiction);
  return result;
}

// The limits and defaults are written out by hand, so a change to kNumberOptions or to a default
// has to be repeated here. Texts the program prints while running are fetched from the RunText
// group and filled in, so the help quotes them in the wording that group gives.
std::string HelpText(const std::string& program) {
  // The figures in the text can be checked. The chance of missing one of k equal branches with n
  // queries is about k * ((k - 1) / k)^n: for two branches 2 * 0.5^6 = 0.03 at 6 queries, under 5
  // %, and 2 * 0.5^10 = 0.002 at 10, the 0.2 % quoted. With the default times a hop has at most
  // 3000 / 250 + 1 = 13 requests in flight.
  return platform::Filled(platform::UserText("Help", "Usage: %1 [options] HOST\n"
         "Traces the route to HOST (a host name, a dotted IPv4 address or an IPv6 address),\n"
         "probing every hop at once with ICMP echo requests whose TTL (hop limit) is the hop\n"
         "number, and prints one line per hop as soon as that hop and all hops before it are\n"
         "known. A name is traced over IPv4, or over IPv6 when it has no IPv4 address; an\n"
         "IPv6 address (also [2001:db8::1], or fe80::1%eth0 with its interface) over IPv6.\n"),
                          {program}) +
         platform::UserText("Help", "\n"
         "Options:\n"
         "  -m, --hops N       largest number of hops, 1-255 (default 30)\n"
         "  -q, --queries N    echo requests per hop, 1-100 (default 10)\n"
         "  -w, --timeout MS   reply timeout in milliseconds, 0-9999 (default 3000)\n"
         "  -z, --wait MS      pause after each request in milliseconds, 0-10000 (default 250)\n"
         "  -r, --resolve      look up the host names of the hops\n"
         "  -c, --rounds N     probe in rounds, N of them, 1-1000000: every hop one request\n"
         "                     a round, the pause (-z) apart; then the table below\n"
         "      --watch        show the rounds' table live on the terminal, redrawn every\n"
         "                     round, until q or Ctrl+C (or the N rounds of -c are done)\n"
         "      --all-paths    send each query of a hop on a flow of its own, so that a hop\n"
         "                     behind a router that balances per flow shows every router\n"
         "                     that answered (see below for how many queries that takes)\n"
         "  -P, --protocol P   probe with P: icmp (ICMP echo requests, the default), udp\n"
         "                     (UDP datagrams) or tcp (TCP connection requests, SYN);\n"
         "                     none of them needs root or a capability\n"
         "      --udp          the same as -P udp\n"
         "      --tcp          the same as -P tcp\n"
         "  -p, --port PORT    destination port, 1-65535 (default 33434 for UDP, 80 for TCP)\n"
         "  -4                 IPv4 only: HOST is a name or a dotted address\n"
         "  -6                 IPv6 only: HOST is a name or an IPv6 address\n"
         "      --json         print one JSON document at the end instead of the lines\n"
         "      --csv          print a CSV table, one row per hop, at the end instead of the lines\n"
         "  -o, --output FILE  write the report to FILE instead: the JSON document, the CSV\n"
         "                     table, or else a header and the lines (still printed as well)\n"
         "  -A, --as-lookup    show who runs each hop: its AS number and network name, asked\n"
         "                     of an IP-to-AS name service (which so learns every hop's address)\n"
         "      --as-zone ZONE the IP-to-AS zone (default asn.cymru.com); implies -A\n"
         "      --as-server ADDR  the name server to ask: ADDR, ADDR:PORT or [ADDR]:PORT\n"
         "                     (default the system's); implies -A\n"
         "  -h, --help         print this help and exit\n"
         "      --version      print the version and exit\n") +
         platform::UserText("Help", "\n"
         "With -A every hop line that has an address ends with \" [AS13335 CLOUDFLARENET]\",\n"
         "\" [private]\" for addresses of private, shared, documentation and other ranges that\n"
         "are never sent to the public zone, or \" [AS?]\" when no answer came within 2 s.\n") +
         platform::Filled(platform::UserText("Help", "\n"
         "All the queries of a trace travel on one flow (one ICMP checksum, one IPv6 flow\n"
         "label), so that routers that balance load per flow send them down one path and\n"
         "every hop line is a router of that path. With --all-paths a hop line whose\n"
         "answers came from more than one router names the others after \"%1\". With k\n"
         "equal branches at a hop, 6 queries find a second branch with 95 % confidence,\n"
         "11 a third and 16 a fourth; at the default 10 queries a hop of two branches\n"
         "shows only one in about 0.2 % of traces. A thorough search: -q 16 or more.\n"),
                          {platform::UserText("RunText", " 另有 ")}) +
         platform::Filled(platform::UserText("Help", "\n"
         "UDP and TCP probes go where a firewall drops echo requests: to a port the\n"
         "destination serves. The destination is reached when it answers: for UDP with\n"
         "its port unreachable report (or any UDP answer), for TCP with its SYN-ACK (the\n"
         "connection is reset at once, no data is ever sent) or its RST; the hop line then\n"
         "says \"%1\" (open) or \"%2\" (closed). Each UDP or TCP probe\n"
         "leaves from a socket and source port of its own, so these probes do NOT keep one\n"
         "flow: behind a router that balances per flow (hashing the ports), hops past it\n"
         "may show any of its branches, as with --all-paths (--json says \"flows\":\n"
         "\"per_probe\"). TCP probes need Linux 5.8 or later; an older kernel is refused\n"
         "with a message saying so.\n"),
                          {platform::UserText("RunText", " 端口已开放"), platform::UserText("RunText", " 端口已关闭")}) +
         platform::UserText("Help", "\n"
         "In rounds (-c or --watch) -q is unused and -z is the time between a hop's\n"
         "requests: at -z 1000 one round a second, even while earlier requests still\n"
         "wait (at most -w / -z + 1 of a hop, rounded up and never over 256, are in\n"
         "flight; at -z 0 one at a time). The table has one row per hop:\n") +
         // The columns as the table names them.
         platform::UserText("Help",
         "  丢包%   loss: lost / (sent - in flight) x 100; the requests still waiting\n"
         "          for their reply or timeout are not counted as lost\n"
         "  发送    requests sent\n"
         "  最近 平均 最小 最大  the last, average, best and worst round-trip time, ms\n"
         "  偏差    standard deviation of the times (Welford's running method, n - 1)\n"
         "  抖动    jitter: the average of |RTT(n) - RTT(n-1)| over consecutive answers\n"
         "          (--json also gives its maximum)\n"
         "  丢包类型 whose loss: 路由器 (router) when the hop loses answers but the later\n"
         "          hops do not, so the router only declines to answer (rate limiting);\n"
         "          路径 (path) when the loss starts there and every later hop and the\n"
         "          destination share it (each judged at 99 % confidence); blank: none\n") +
         platform::UserText("Help",
         "Under the table come the path changes: a hop answered by another address than\n"
         "in the round before. Hops past the destination stop once it answered. --csv\n"
         "gives the table (with -A also asn, as_name, prefix, country), --json every\n"
         "hop's statistics, per address too, the path changes (\"events\") and each\n"
         "hop's last 120 samples. With -r and -A a row shows its address's name and\n"
         "owner as soon as their look-ups answer: the rounds never wait for them (at\n"
         "the end only for those still asked, each within its time limit; after Ctrl+C\n"
         "not at all). With --all-paths each round's request takes a flow of its own:\n"
         "a hop behind a router that balances per flow is then answered by each of its\n"
         "routers in turn, which is no change of route, so no path change is recorded;\n"
         "the row shows the router that answered last, --json each with its statistics.\n") +
         platform::UserText("Help", "\n"
         "Ctrl+C cancels the trace at once: the hop being waited for is still reported,\n"
         "with the answers it has. A second Ctrl+C ends the program at once (with --json,\n"
         "after the document so far). In rounds Ctrl+C ends with the table of the rounds\n"
         "so far; with --watch q ends the same way with status 0. SIGTERM and SIGHUP\n"
         "cancel as Ctrl+C does.\n") +
         platform::UserText("Help", "\n"
         "Exit status: 0 when the trace completed, 1 when the host could not be resolved,\n"
         "the echo client could not be created, the trace failed, a hop could not be\n"
         "probed for a local reason, FILE or standard output could not be written, 2 for\n"
         "a wrong command line, 130 after a cancel (143 after SIGTERM, 129 after SIGHUP).\n");
}

// The template has %1 twice, and the one program name given serves both places.
std::string UsageHint(const std::string& program) {
  return platform::Filled(platform::UserText("Options", "Usage: %1 [options] HOST (try '%1 --help')"), {program});
}

std::string VersionText() { return std::string("halvoro-trace ") + HALVORO_VERSION; }

}  // namespace cli
