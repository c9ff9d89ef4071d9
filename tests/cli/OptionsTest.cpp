// Option parsing of the terminal program: defaults, limits, every kind of bad
// value, and the shape of the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/TraceProgram.h"

namespace {

using Action = cli::ParseResult::Action;

// argv for getopt, which may permute it: owned copies of the strings.
class CommandLine {
 public:
  // The program name goes in front because getopt starts reading at argv[1]. Pointers are taken
  // only after that insert, which moves the strings, and a null ends the array as in a real argv.
  // Copying a CommandLine would leave the copy's pointers aimed at the original's strings.
  explicit CommandLine(std::vector<std::string> args) : storage_(std::move(args)) {
    storage_.insert(storage_.begin(), "halvoro-trace");
    for (auto& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  // The count includes the program name but not the closing null. Tests call this on a temporary
  // and read the result afterwards, so the result must own its texts and not point into storage_.
  cli::ParseResult Parse() {
    return cli::ParseOptions(static_cast<int>(storage_.size()), pointers_.data());
  }

 private:
  std::vector<std::string> storage_;
  // Points into storage_, which must not change once this is filled. When getopt permutes the
  // arguments it reorders these pointers and not the strings.
  std::vector<char*> pointers_;
};

TEST(Options, DefaultsAreTheWindowsDefaults) {
  auto r = CommandLine({"10.0.0.1"}).Parse();
  ASSERT_EQ(r.action, Action::Run) << r.error;
  EXPECT_EQ(r.options.host, "10.0.0.1");
  EXPECT_EQ(r.options.hops, 30);
  EXPECT_EQ(r.options.queries, 10);
  EXPECT_EQ(r.options.timeout, 3000);
  EXPECT_EQ(r.options.wait, 250);
  EXPECT_FALSE(r.options.resolve);
  EXPECT_FALSE(r.options.allPaths);
  EXPECT_FALSE(r.options.json);
  EXPECT_FALSE(r.options.csv);
  EXPECT_EQ(r.options.output, "");
  EXPECT_FALSE(r.options.asLookup);
  EXPECT_EQ(r.options.asZone, "");
  EXPECT_EQ(r.options.asServer, "");
  // The IPv4 literal given as host does not set the family; only -4 and -6 do.
  EXPECT_EQ(r.options.family, AF_UNSPEC);
  EXPECT_EQ(r.options.rounds, 0);  // one-shot
  EXPECT_FALSE(r.options.watch);
}

// -c N asks for N rounds; --watch alone for rounds until stopped; neither
// for the one-shot trace. The run's settings say so.
TEST(Options, RoundsAndWatchReachTheRunsSettings) {
  struct Case {
    std::vector<std::string> args;
    bool watch;
    int rounds;  // in the settings
  };
  // The last column is what SettingsOf() makes of the options: --watch alone becomes
  // kRoundsUntilCancelled, but a count given beside it wins, so --watch with --rounds 3 runs 3
  // rounds.
  const std::vector<Case> cases = {
      {{"host"}, false, 0},
      {{"-c", "5", "host"}, false, 5},
      {{"--watch", "host"}, true, trace::kRoundsUntilCancelled},
      {{"host", "--watch", "--rounds", "3"}, true, 3},
  };
  for (const Case& c : cases) {
    auto r = CommandLine(c.args).Parse();
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_EQ(r.options.watch, c.watch);
    EXPECT_EQ(cli::SettingsOf(r.options).rounds, c.rounds);
  }
  // One below the range, one above it, and no number at all.
  for (const char* value : {"0", "1000001", "x"}) {
    auto r = CommandLine({"-c", value, "host"}).Parse();
    ASSERT_EQ(r.action, Action::Error) << value;
    EXPECT_NE(r.error.find("-c/--rounds must be a whole number from 1 to 1000000"), std::string::npos) << r.error;
  }
  auto r = CommandLine({"--watch=yes", "host"}).Parse();
  ASSERT_EQ(r.action, Action::Error);
  EXPECT_NE(r.error.find("option --watch takes no value"), std::string::npos) << r.error;
}

TEST(Options, FourAndSixKeepTheTraceToOneFamily) {
  struct Case {
    std::vector<std::string> args;
    int family;
  };
  // Naming the same family twice is no conflict, and the digits work inside a cluster of short
  // flags on either side of -r.
  const std::vector<Case> cases{
      {{"-4", "host"}, AF_INET},  {{"host", "-6"}, AF_INET6}, {{"-4", "-4", "host"}, AF_INET},
      {{"-r6", "host"}, AF_INET6}, {{"-6r", "host"}, AF_INET6},
  };
  for (const Case& c : cases) {
    auto r = CommandLine(c.args).Parse();
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_EQ(r.options.family, c.family) << c.args[0];
  }
}

TEST(Options, AllPathsAsksForEachQueryOnAFlowOfItsOwn) {
  // The first element spells out its type because the element type of the list cannot be deduced
  // from bare braces; the others convert to it. The last case relies on getopt_long accepting an
  // unambiguous beginning of a long option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--all-paths", "host"}, {"host", "--all-paths", "-q", "16"}, {"--all-p", "host"}}) {
    auto r = CommandLine(args).Parse();
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_TRUE(r.options.allPaths) << args[0];
    // Shows that the flag did not take the argument after it as a value.
    EXPECT_EQ(r.options.host, "host");
  }
}

TEST(Options, ProbeKindAndPort) {
  struct Case {
    std::vector<std::string> args;
    ProbeProtocol protocol;
    std::uint16_t port;  // as the probes go to it
  };
  // Without -p the port follows from the protocol: 0 for echo, 33434 for UDP, 80 for TCP. The case
  // with -p before --udp means the port can be judged only after the whole line has been read.
  // Naming TCP twice, as --tcp and -P tcp, is accepted.
  const Case cases[] = {
      {{"host"}, ProbeProtocol::Echo, 0},
      {{"-P", "icmp", "host"}, ProbeProtocol::Echo, 0},
      {{"-P", "udp", "host"}, ProbeProtocol::Udp, 33434},
      {{"--protocol=tcp", "host"}, ProbeProtocol::Tcp, 80},
      {{"--udp", "host"}, ProbeProtocol::Udp, 33434},
      {{"--tcp", "-p", "443", "host"}, ProbeProtocol::Tcp, 443},
      {{"host", "-p", "53", "--udp"}, ProbeProtocol::Udp, 53},
      {{"--tcp", "-P", "tcp", "--port", "65535", "host"}, ProbeProtocol::Tcp, 65535},
  };
  for (const Case& c : cases) {
    auto r = CommandLine(c.args).Parse();
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_EQ(r.options.probe.protocol, c.protocol) << c.args[0];
    EXPECT_EQ(r.options.probe.Port(), c.port) << c.args[0];
    // The probe must reach the run's settings unchanged, or the trace would use another protocol
    // or port than the one parsed.
    EXPECT_EQ(cli::SettingsOf(r.options).probe, r.options.probe);
  }
}

TEST(Options, BadProbeOptionsAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Protocol names are matched in lower case only. Ports 0 and 65536 lie just outside the range. A
  // port with no protocol is refused, as echo probes have none, and so are two different protocols
  // in any spelling.
  const Case cases[] = {
      {{"-P", "sctp", "host"}, "-P/--protocol must be icmp, udp or tcp (got \"sctp\")"},
      {{"-P", "TCP", "host"}, "-P/--protocol must be icmp, udp or tcp (got \"TCP\")"},
      {{"host", "-P"}, "-P/--protocol needs a value: icmp, udp or tcp"},
      {{"--udp", "--tcp", "host"}, "-P, --udp and --tcp name different protocols"},
      {{"-P", "icmp", "--tcp", "host"}, "-P, --udp and --tcp name different protocols"},
      {{"--tcp", "-p", "0", "host"}, "-p/--port must be a whole number from 1 to 65535 (got \"0\")"},
      {{"--tcp", "-p", "65536", "host"}, "-p/--port must be a whole number from 1 to 65535 (got \"65536\")"},
      {{"--tcp", "-p", "http", "host"}, "-p/--port must be a whole number from 1 to 65535 (got \"http\")"},
      {{"--udp", "host", "-p"}, "-p/--port needs a value: a whole number from 1 to 65535"},
      {{"-p", "80", "host"}, "-p/--port needs -P udp or -P tcp (--udp, --tcp)"},
      {{"--tcp=yes", "host"}, "option --tcp takes no value"},
  };
  for (const Case& c : cases) {
    auto r = CommandLine(c.args).Parse();
    EXPECT_EQ(r.action, Action::Error) << c.args[0];
    // The whole message is compared, so any change of wording must be made here too.
    EXPECT_EQ(r.error, c.error) << c.args[0];
  }
}

// The help says what --all-paths does and how many queries a thorough
// search of a hop's branches takes.
TEST(Options, HelpTellsHowManyQueriesFindEveryPath) {
  const std::string help = cli::HelpText("halvoro-trace");
  EXPECT_NE(help.find("  --all-paths    send each query of a hop on a flow of its own"), std::string::npos) << help;
  // The figures follow from branches that are equally likely for each flow. With two branches, all
  // of n queries take the same one with chance 2 * (1/2)^n: 6.25 % for 5 and 3.1 % for 6, so 6 is
  // the first count below 5 %. For 10 it is about 0.2 %. The same reckoning gives 11 queries for
  // three branches and 16 for four. A changed default for -q would make the help text and this
  // list wrong.
  for (const char* fact : {"6 queries find a second branch with 95 % confidence", "11 a third and 16 a fourth",
                           "at the default 10 queries", "about 0.2 %", "-q 16 or more", "另有"})
    EXPECT_NE(help.find(fact), std::string::npos) << fact;
}

TEST(Options, AsLookupIsAskedForByAnyOfItsOptions) {
  struct Case {
    std::vector<std::string> args;
    // Any one of the three options turns the look-up on, so -A is not needed beside the others.
    // Zone and server are kept as typed, with capitals, final dot, brackets and port. An IPv6
    // server needs brackets only when a port follows.
    std::string zone, server;
  } cases[] = {
      {{"-A"}, "", ""},
      {{"--as-lookup"}, "", ""},
      {{"--as-zone", "as.lab.halvoro.test"}, "as.lab.halvoro.test", ""},
      {{"--as-zone=ASN.example.", "-A"}, "ASN.example.", ""},
      {{"--as-server", "127.0.0.1"}, "", "127.0.0.1"},
      {{"--as-server=127.0.0.1:5353"}, "", "127.0.0.1:5353"},
      {{"--as-server", "2001:db8::53"}, "", "2001:db8::53"},
      {{"--as-server", "[2001:db8::53]:5353", "--as-zone", "z"}, "z", "[2001:db8::53]:5353"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("host");
    auto r = CommandLine(args).Parse();
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_TRUE(r.options.asLookup);
    EXPECT_EQ(r.options.asZone, c.zone);
    EXPECT_EQ(r.options.asServer, c.server);
  }
}

// Each numeric option at both of its limits, in short and long form.
struct Accepted {
  std::vector<std::string> args;
  // Selects the option that a case checks, read below as options.*field. Only int members fit, so
  // text options and flags need tests of their own.
  int cli::Options::*field;
  int expected;
};

TEST(Options, AcceptsEveryLimitInShortAndLongForm) {
  // Timeout and wait may be 0, while hops, queries and rounds start at 1. Values may be separate,
  // joined by = or attached as in -m12, and a plus sign or leading zeros are accepted.
  const std::vector<Accepted> cases = {
      {{"-m", "1"}, &cli::Options::hops, 1},
      {{"--hops", "255"}, &cli::Options::hops, 255},
      {{"--hops=7"}, &cli::Options::hops, 7},
      {{"-m12"}, &cli::Options::hops, 12},
      {{"-q", "1"}, &cli::Options::queries, 1},
      {{"--queries", "100"}, &cli::Options::queries, 100},
      {{"-w", "0"}, &cli::Options::timeout, 0},
      {{"--timeout", "9999"}, &cli::Options::timeout, 9999},
      {{"-z", "0"}, &cli::Options::wait, 0},
      {{"--wait", "10000"}, &cli::Options::wait, 10000},
      {{"-m", "+5"}, &cli::Options::hops, 5},
      {{"-m", "007"}, &cli::Options::hops, 7},
      {{"-c", "1"}, &cli::Options::rounds, 1},
      {{"--rounds", "1000000"}, &cli::Options::rounds, 1000000},
      {{"--rounds=30"}, &cli::Options::rounds, 30},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Without a host every case would be refused for the missing HOST, whatever its value.
    args.push_back("host");
    auto r = CommandLine(args).Parse();
    ASSERT_EQ(r.action, Action::Run) << c.args[0] << ": " << r.error;
    EXPECT_EQ(r.options.*c.field, c.expected) << c.args[0];
    EXPECT_EQ(r.options.host, "host");
  }
}

// A value that is not a whole number in range: the message names the option
// in both spellings and its range, and quotes what was given.
struct Refused {
  std::string option;
  std::string value;
  std::string range;
};

TEST(Options, RefusesValuesOutOfRangeOrNotNumbers) {
  const std::string hops = "-m/--hops", queries = "-q/--queries", timeout = "-w/--timeout",
                    wait = "-z/--wait";
  // Besides the neighbours of each limit, the list holds what a lenient number reader lets
  // through: leading blanks, trailing text, hexadecimal, and -0, refused for its sign although 0
  // is in range. 4294967297 is 2^32 + 1 and would become a valid 1 if cut to 32 bits; the value of
  // 23 nines does not fit 64 bits either.
  const std::vector<Refused> cases = {
      {"--hops", "0", "1 to 255"},      {"--hops", "256", "1 to 255"},
      {"--queries", "0", "1 to 100"},   {"--queries", "101", "1 to 100"},
      {"--timeout", "-1", "0 to 9999"}, {"--timeout", "10000", "0 to 9999"},
      {"--timeout", "-0", "0 to 9999"},
      {"--wait", "-1", "0 to 10000"},   {"--wait", "10001", "0 to 10000"},
      {"--hops", "12x", "1 to 255"},    {"--hops", "", "1 to 255"},
      {"--hops", "x", "1 to 255"},      {"--hops", " 5", "1 to 255"},
      {"--hops", "5 ", "1 to 255"},     {"--hops", "1.5", "1 to 255"},
      {"--hops", "+", "1 to 255"},      {"--hops", "-", "1 to 255"},
      {"--hops", "0x10", "1 to 255"},   {"--hops", "++5", "1 to 255"},
      {"--wait", "99999999999999999999999", "0 to 10000"},
      {"--queries", "4294967297", "1 to 100"},
  };
  for (const auto& c : cases) {
    auto r = CommandLine({c.option, c.value, "host"}).Parse();
    SCOPED_TRACE(c.option + " \"" + c.value + "\"");
    ASSERT_EQ(r.action, Action::Error);
    // Anything that is not one of the three named options counts as --wait, so a case for a
    // further option needs its own branch here.
    const std::string names = c.option == "--hops"      ? hops
                              : c.option == "--queries" ? queries
                              : c.option == "--timeout" ? timeout
                                                        : wait;
    EXPECT_NE(r.error.find(names), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("from " + c.range), std::string::npos) << r.error;
    // The value must appear between quotes, which keeps an empty value or a stray blank visible in
    // the message.
    EXPECT_NE(r.error.find("\"" + c.value + "\""), std::string::npos) << r.error;
  }
}

TEST(Options, ShortFormsRefuseLikeLongForms) {
  for (const char* option : {"-m", "-q", "-w", "-z"}) {
    auto r = CommandLine({option, "abc", "host"}).Parse();
    EXPECT_EQ(r.action, Action::Error) << option;
    // Only the short form was typed, yet the message must go on to the long one: for -m the text
    // sought is "-m/--".
    EXPECT_NE(r.error.find(std::string(option) + "/--"), std::string::npos) << r.error;
  }
}

TEST(Options, FlagsAndHostInAnyOrder) {
  // The host stands first, so this passes only if options after it are still read as options.
  auto r = CommandLine({"host", "-r", "--json", "-z", "0"}).Parse();
  ASSERT_EQ(r.action, Action::Run) << r.error;
  EXPECT_TRUE(r.options.resolve);
  EXPECT_TRUE(r.options.json);
  EXPECT_EQ(r.options.wait, 0);
  EXPECT_EQ(r.options.host, "host");

  auto csv = CommandLine({"--csv", "host", "-o", "route.csv"}).Parse();
  ASSERT_EQ(csv.action, Action::Run) << csv.error;
  EXPECT_TRUE(csv.options.csv);
  EXPECT_FALSE(csv.options.json);
  EXPECT_EQ(csv.options.output, "route.csv");
  // With = the value runs to the end of the argument, blanks included.
  EXPECT_EQ(CommandLine({"--output=a b.txt", "host"}).Parse().options.output, "a b.txt");

  // After "--" a host may begin with '-'; the host text is kept as given.
  auto dashed = CommandLine({"--", "-odd host "}).Parse();
  ASSERT_EQ(dashed.action, Action::Run) << dashed.error;
  EXPECT_EQ(dashed.options.host, "-odd host ");
}

struct BadLine {
  std::vector<std::string> args;
  // A fragment of the message, sought anywhere in it; the text around it may change freely.
  std::string expectedPart;
};

// In a cluster the message names only the bad letter: -rx is reported as -x. An address that
// contradicts -4 or -6 is refused during parsing, in brackets or not. For the name server a port
// of 0 or one with a sign is refused, as are brackets around IPv4 and brackets without a port.
TEST(Options, RefusesMalformedCommandLines) {
  // The long zone has labels of 63, 63 and 54 characters, 182 with the two dots. Each label is
  // within the DNS limit of 63, so only the total is at fault: an IPv6 question puts 32 nibbles
  // with their dots (64) and "origin6." (8) in front, and 182 + 72 = 254. A zone of 181 just fits
  // into 253.
  const std::vector<BadLine> cases = {
      {{}, "missing HOST"},
      {{"-r"}, "missing HOST"},
      {{"a", "b"}, "unexpected argument \"b\""},
      {{"-x", "host"}, "unknown option -x"},
      {{"-rx", "host"}, "unknown option -x"},
      {{"--colour", "host"}, "unknown or ambiguous option --colour"},
      {{"--resolve=yes", "host"}, "option --resolve takes no value"},
      {{"--json=1", "host"}, "option --json takes no value"},
      {{"--all-paths=yes", "host"}, "option --all-paths takes no value"},
      {{"host", "--hops"}, "-m/--hops needs a value: a whole number from 1 to 255"},
      {{"host", "-z"}, "-z/--wait needs a value: a whole number from 0 to 10000"},
      {{"--csv", "--json", "host"}, "--csv and --json exclude each other"},
      {{"-4", "-6", "host"}, "-4 and -6 exclude each other"},
      {{"host", "-64"}, "-4 and -6 exclude each other"},
      {{"-6", "host", "-r4"}, "-4 and -6 exclude each other"},
      {{"host", "--json", "-o", "x", "--csv"}, "--csv and --json exclude each other"},
      {{"--csv=1", "host"}, "option --csv takes no value"},
      {{"host", "-o"}, "-o/--output needs a value: a file name"},
      {{"--output=", "host"}, "-o/--output needs a value: a file name"},
      {{"--as-lookup=yes", "host"}, "option --as-lookup takes no value"},
      {{"host", "--as-zone"}, "--as-zone needs a value: a DNS zone"},
      {{"--as-zone=", "host"}, "--as-zone must be a DNS zone"},
      {{"--as-zone", "a..b", "host"}, "--as-zone must be a DNS zone such as asn.cymru.com (got \"a..b\")"},
      {{"--as-zone", "bad zone", "host"}, "--as-zone must be a DNS zone"},
      {{"--as-zone", std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(54, 'c'), "host"},
       "--as-zone is too long: its IPv6 questions would have 254 characters, more than the 253 of a DNS name "
       "(a zone may have 181)"},
      {{"-4", "::1"}, "-4 asks for IPv4, but ::1 is an IPv6 address"},
      {{"-4", "[2001:db8::1]"}, "-4 asks for IPv4, but [2001:db8::1] is an IPv6 address"},
      {{"-6", "127.0.0.1"}, "-6 asks for IPv6, but 127.0.0.1 is an IPv4 address"},
      {{"host", "--as-server"}, "--as-server needs a value: a name server's address"},
      {{"--as-server", "ns.example", "host"}, "--as-server must be a name server's address"},
      {{"--as-server", "127.0.0.1:0", "host"}, "--as-server must be a name server's address"},
      {{"--as-server", "127.0.0.1:65536", "host"}, "--as-server must be a name server's address"},
      {{"--as-server", "127.0.0.1:+53", "host"}, "--as-server must be a name server's address"},
      {{"--as-server", "[127.0.0.1]:53", "host"}, "--as-server must be a name server's address"},
      {{"--as-server", "[2001:db8::53]", "host"}, "--as-server must be a name server's address"},
      {{"--as-server", "", "host"}, "--as-server must be a name server's address"},
  };
  for (const auto& c : cases) {
    auto r = CommandLine(c.args).Parse();
    EXPECT_EQ(r.action, Action::Error) << c.expectedPart;
    EXPECT_NE(r.error.find(c.expectedPart), std::string::npos) << "got: " << r.error;
  }
}

TEST(Options, HelpAndVersionNeedNoHost) {
  EXPECT_EQ(CommandLine({"--help"}).Parse().action, Action::Help);
  // The same line without -h would be refused for its second argument; help takes precedence over
  // that check.
  EXPECT_EQ(CommandLine({"-h", "host", "extra"}).Parse().action, Action::Help);
  EXPECT_EQ(CommandLine({"--version"}).Parse().action, Action::Version);
  // A bad value is reported even when help is asked for after it.
  EXPECT_EQ(CommandLine({"--hops", "0", "--help"}).Parse().action, Action::Error);
}

// getopt keeps its position in global variables. Unless ParseOptions() resets them, the second
// pass would start where the first one stopped and miss the arguments. The loops in the other
// tests depend on this as well.
TEST(Options, ParsingTwiceInOneProcessGivesTheSameResult) {
  for (int i = 0; i < 2; ++i) {
    auto r = CommandLine({"-m", "9", "-q", "2", "host"}).Parse();
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_EQ(r.options.hops, 9);
    EXPECT_EQ(r.options.queries, 2);
  }
}

}  // namespace
