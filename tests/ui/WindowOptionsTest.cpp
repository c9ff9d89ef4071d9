// The window program's command line: the AS options as the terminal program
// takes them, the same messages for bad values, and the program itself
// saying why on standard error and ending with 2 before any window shows.
#include <QProcess>
#include <QtTest>
#include <vector>

#include "tests/WaitLimit.h"
#include "ui/WindowOptions.h"

namespace {

// The parse of "halvoro ARGS..."; argv must come back as it was given.
WindowOptionsResult Parse(const QStringList& args) {
  // This vector owns the bytes that argv points into: it is filled completely before the first
  // pointer is taken and must not change while argv is in use. The first text stands for the
  // program's name.
  std::vector<QByteArray> texts{"halvoro"};
  for (const QString& arg : args) texts.push_back(arg.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& text : texts) argv.push_back(text.data());
  // As for main(), argv ends with a null pointer that argc does not count: two arguments give an
  // argc of 3 and four entries.
  argv.push_back(nullptr);
  const std::vector<char*> before = argv;
  WindowOptionsResult result = ParseWindowOptions(static_cast<int>(texts.size()), argv.data());
  // Pointers are compared, not texts, so moving an argument shows even if two arguments read the
  // same. The error is overwritten because the callers all check it, whether they expect a message
  // or none.
  if (argv != before) result.error = "argv was reordered";
  return result;
}

}  // namespace

// Each function ending in _data fills the rows for the test of the same name, which Qt Test runs
// once per row. The first three pairs call the parser in this process; the last one starts the
// program, since only that shows its output streams and exit code.
class WindowOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void goodCommandLinesSetWhereTheOwnersAreAsked_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("server");
    // With no options the zone has a default, while the server stays empty, which stands for the
    // system's own servers.
    QTest::newRow("none: the public zone, the system's servers") << QStringList() << "asn.cymru.com" << "";
    QTest::newRow("zone") << QStringList({"--as-zone", "as.lab.halvoro.test"}) << "as.lab.halvoro.test" << "";
    QTest::newRow("zone=") << QStringList({"--as-zone=ASN.example."}) << "ASN.example." << "";
    QTest::newRow("server") << QStringList({"--as-server", "127.0.0.1"}) << "asn.cymru.com" << "127.0.0.1";
    QTest::newRow("server with port") << QStringList({"--as-server=127.0.0.1:5353"}) << "asn.cymru.com"
                                      << "127.0.0.1:5353";
    QTest::newRow("both, IPv6 server") << QStringList({"--as-server", "[2001:db8::53]:5353", "--as-zone", "z"}) << "z"
                                       << "[2001:db8::53]:5353";
    // "--as-z" and "--as-s" are just long enough to tell the two options apart; the bare "--as"
    // fits both and is among the bad command lines below.
    QTest::newRow("abbreviated") << QStringList({"--as-z", "z.test", "--as-s", "2001:db8::53"}) << "z.test"
                                 << "2001:db8::53";
    QTest::newRow("the last one counts") << QStringList({"--as-zone", "a.test", "--as-zone", "b.test"}) << "b.test"
                                         << "";
  }
  void goodCommandLinesSetWhereTheOwnersAreAsked() {
    QFETCH(QStringList, args);
    QFETCH(QString, zone);
    QFETCH(QString, server);
    const WindowOptionsResult result = Parse(args);
    // The error is checked first, so a refused command line fails with its message and not with a
    // puzzling zone or server.
    QCOMPARE(QString::fromStdString(result.error), QString());
    QCOMPARE(QString::fromStdString(result.options.owners.zone), zone);
    QCOMPARE(QString::fromStdString(result.options.owners.server), server);
    // No option sets the timeout, so it has to equal that of default settings in every row.
    QCOMPARE(result.options.owners.timeout, asinfo::AsLookup::Settings().timeout);
  }

  void probeOptionsChooseTheFirstProbe_data() {
    QTest::addColumn<QStringList>("args");
    // The protocol travels as an int, a plain column type whose value a failed comparison can
    // print.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("port");  // as the probes go to it
    QTest::newRow("none") << QStringList() << int(ProbeProtocol::Echo) << 0;
    // Without --port each protocol brings its own port: 80 for TCP, 33434 for UDP and 0 for echo,
    // which has none.
    QTest::newRow("tcp") << QStringList({"--protocol", "tcp"}) << int(ProbeProtocol::Tcp) << 80;
    QTest::newRow("udp=") << QStringList({"--protocol=udp"}) << int(ProbeProtocol::Udp) << 33434;
    // The port stands before the protocol here, so choosing TCP afterwards must not put 80 back in
    // place of 443.
    QTest::newRow("tcp and a port") << QStringList({"--port", "443", "--protocol", "tcp"}) << int(ProbeProtocol::Tcp)
                                    << 443;
    QTest::newRow("icmp") << QStringList({"--protocol", "icmp"}) << int(ProbeProtocol::Echo) << 0;
  }
  void probeOptionsChooseTheFirstProbe() {
    QFETCH(QStringList, args);
    QFETCH(int, protocol);
    QFETCH(int, port);
    const WindowOptionsResult result = Parse(args);
    QCOMPARE(QString::fromStdString(result.error), QString());
    QCOMPARE(int(result.options.probe.protocol), protocol);
    QCOMPARE(int(result.options.probe.Port()), port);
  }

  // The expected texts are the complete messages, so a change to the parser's wording has to be
  // made here too.
  void badCommandLinesSayWhy_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("zone without value") << QStringList({"--as-zone"}) << "--as-zone needs a value: a DNS zone";
    QTest::newRow("server without value") << QStringList({"--as-server"})
                                          << "--as-server needs a value: a name server's address";
    QTest::newRow("bad zone") << QStringList({"--as-zone", "bad..zone"})
                              << "--as-zone must be a DNS zone such as asn.cymru.com (got \"bad..zone\")";
    QTest::newRow("server name") << QStringList({"--as-server=dns.example"})
                                 << "--as-server must be a name server's address such as 192.0.2.53, 192.0.2.53:5353 "
                                    "or [2001:db8::53]:5353 (got \"dns.example\")";
    // 65536 is the first number past the range; cut to 16 bits it would turn into 0.
    QTest::newRow("port out of range") << QStringList({"--as-server", "127.0.0.1:65536"})
                                       << "--as-server must be a name server's address such as 192.0.2.53, "
                                          "192.0.2.53:5353 or [2001:db8::53]:5353 (got \"127.0.0.1:65536\")";
    QTest::newRow("unknown long option") << QStringList({"--as-lookup"}) << "unknown or ambiguous option --as-lookup";
    // The message names the option without the "=x" that was given to it.
    QTest::newRow("ambiguous") << QStringList({"--as=x"}) << "unknown or ambiguous option --as";
    // The option itself is refused, so the message is about "-m" and not about the "5" after it.
    QTest::newRow("terminal program's option") << QStringList({"-m", "5"}) << "unknown option -m";
    QTest::newRow("a host") << QStringList({"example.test"}) << "unexpected argument \"example.test\"";
    QTest::newRow("another protocol") << QStringList({"--protocol", "sctp"})
                                      << "--protocol must be icmp, udp or tcp (got \"sctp\")";
    QTest::newRow("protocol without value") << QStringList({"--protocol"}) << "--protocol needs a value: icmp, udp or tcp";
    QTest::newRow("port 0") << QStringList({"--port=0"}) << "--port must be a whole number from 1 to 65535 (got \"0\")";
    // Cut to 16 bits, 655350 would become 65526, a valid port, so this row fails if the range is
    // checked only after narrowing.
    QTest::newRow("port too large") << QStringList({"--port", "655350"})
                                    << "--port must be a whole number from 1 to 65535 (got \"655350\")";
    QTest::newRow("port name") << QStringList({"--port", "http"})
                               << "--port must be a whole number from 1 to 65535 (got \"http\")";
    QTest::newRow("port without value") << QStringList({"--port"})
                                        << "--port needs a value: a whole number from 1 to 65535";
    // The options before the host are good, so this shows that parsing goes on to the arguments
    // left over.
    QTest::newRow("a host after the options") << QStringList({"--as-zone", "z.test", "example.test"})
                                              << "unexpected argument \"example.test\"";
  }
  void badCommandLinesSayWhy() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QCOMPARE(QString::fromStdString(Parse(args).error), error);
  }

  // The program: the message on standard error, the usage line after it,
  // nothing on standard output and the exit code 2.
  void programEndsWithTwoOnABadCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // The program puts its name before the parser's message, which is why these texts start with
    // "halvoro: " and those above do not.
    QTest::newRow("bad zone") << QStringList({"--as-zone", "a b"})
                              << "halvoro: --as-zone must be a DNS zone such as asn.cymru.com (got \"a b\")";
    QTest::newRow("a host") << QStringList({"example.test"}) << "halvoro: unexpected argument \"example.test\"";
  }
  void programEndsWithTwoOnABadCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QProcess program;
    // No shell is involved, so "a b" reaches the program as one argument with its space.
    program.start(QStringLiteral(HALVORO_PROGRAM), args);
    // This is false if the program could not be started, and also if it opened its window and ran
    // on past the limit.
    QVERIFY(program.waitForFinished(testwait::kLimitMs));
    // The exit code means something only after a normal exit, so this is checked before it.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), kWindowUsageExitCode);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    const QStringList lines = QString::fromUtf8(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // The message has to match one whole line, but other lines may stand beside it; on failure
    // everything the program wrote is shown.
    QVERIFY2(lines.contains(error), qPrintable(lines.join('\n')));
    // The usage line is compared whole too, so a new option has to be added here.
    QVERIFY(lines.contains(QStringLiteral("Usage: halvoro [--as-zone ZONE] [--as-server ADDR] [--protocol icmp|udp|tcp] [--port PORT]")));
  }
};

QTEST_MAIN(WindowOptionsTest)
#include "WindowOptionsTest.moc"
