/*
 * Answers the informational options and guards the opening of the display through one process-wide
 * record that a Qt message handler shares with DisplayOpening. The constructor works out the
 * failure line and installs the handler; from then on ordinary messages gather in the record,
 * while a fatal one prints that line and ends the process. The destructor puts the earlier handler
 * back and prints what was gathered.
 */
#include "app/WindowStart.h"

#include <QtGlobal>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/UserText.h"
#include "ui/TraceButton.h"

#ifndef HALVORO_VERSION
// A build that defines no version reports "halvoro unknown".
#define HALVORO_VERSION "unknown"
#endif

namespace app {
namespace {

bool Is(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

// A variable set to the empty string counts as unset, so DISPLAY="" lets WAYLAND_DISPLAY be tried.
const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// What DisplayOpening holds back, and what it needs once a fatal message comes.
struct Held {
  std::mutex mutex;
  std::vector<QString> lines;
  std::string failureLine;
  QtMessageHandler previous = nullptr;
};

// Qt's handler is a plain function with no user data, so its state has to be reachable from a
// static.
Held& held() {
  static Held instance;
  return instance;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Held& h = held();
  if (type == QtFatalMsg) {
    // Qt would abort after this; the reason is said in our own line instead.
    const std::string line = h.failureLine + "\n";
    // Written straight to the descriptor, since _Exit flushes no stdio buffers and runs no
    // destructors; the held messages are dropped with it.
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    std::_Exit(1);
  }
  std::lock_guard lock(h.mutex);
  // Formatted at once, because the context's pointers need not outlive this call.
  h.lines.push_back(qFormatLogMessage(type, context, message));
}

}  // namespace

std::string VersionText() { return std::string("halvoro ") + HALVORO_VERSION; }

// The names of the window's button and menu item are the window's own texts.
std::string HelpText() {
  return platform::Filled(platform::UserText("Help", "Usage: halvoro [options]\n"
         "Traces the route to a host, IPv4 or IPv6, in a window: type a host name or an\n"
         "address, set the hops, the queries per hop, the reply timeout and the pause, and\n"
         "press %1. halvoro-trace is the same trace in a terminal.\n"
         "\n"
         "      --as-zone ZONE   the IP-to-AS zone that \"%2\" asks\n"
         "      --as-server ADDR the name server it asks (IPv4 or IPv6 address)\n"
         "      --protocol P     probe with icmp (echo requests, the default), udp or tcp at\n"
         "                       first; the list's menu \"%3\" changes it\n"
         "      --port PORT      the destination port of UDP and TCP probes (default 33434\n"
         "                       for UDP, 80 for TCP)\n"
         "  -h, --help           print this help and exit\n"
         "      --version        print the version and exit\n"
         "\n"
         "Qt's own options, such as -platform NAME and -display :N, are taken as well.\n"
         "The window needs a display (X11 or Wayland); on a machine without one, run it\n"
         "under a virtual X server, for instance: xvfb-run -a halvoro\n"),
                          {platform::UserText("TTraceRun", TTraceRun::CaptionTrace),
                           platform::UserText("TfrmTrace", "显示网络归属 (AS)"),
                           platform::UserText("TfrmTrace", "探测方式")});
}

std::optional<int> AnswerCommandLine(int argc, char** argv, std::FILE* out) {
  // The first match decides: "--version --help" prints only the version.
  for (int i = 1; i < argc; ++i) {
    if (Is(argv[i], "--")) break;
    const bool help = Is(argv[i], "--help") || Is(argv[i], "-h");
    if (!help && !Is(argv[i], "--version")) continue;
    const std::string text = help ? HelpText() : VersionText() + "\n";
    // The flush brings out a write error that buffering would hide, such as a full disk, and turns
    // it into status 1.
    const bool written = std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0;
    return written ? 0 : 1;
  }
  return std::nullopt;
}

std::string DisplayName(int argc, char** argv) {
  // Stopping one short of the end keeps argv[i + 1] a real word; a final "-display" without a
  // value is passed over.
  for (int i = 1; i + 1 < argc; ++i)
    if (Is(argv[i], "-display") || Is(argv[i], "--display")) return argv[i + 1];
  if (const char* x = Environment("DISPLAY")) return x;
  if (const char* wayland = Environment("WAYLAND_DISPLAY")) return wayland;
  return {};
}

std::string CannotOpenDisplayLine(const std::string& display) {
  if (display.empty()) return "halvoro: cannot open the display: DISPLAY and WAYLAND_DISPLAY are unset";
  return "halvoro: cannot open the display " + display;
}

DisplayOpening::DisplayOpening(int argc, char** argv) {
  Held& h = held();
  // Set before the handler is installed, as a fatal message may come at once, and read before
  // QApplication takes -display out of argv.
  h.failureLine = CannotOpenDisplayLine(DisplayName(argc, argv));
  h.previous = qInstallMessageHandler(HoldMessage);
}

DisplayOpening::~DisplayOpening() {
  Held& h = held();
  // Restored first, so that new messages no longer join the list being emptied.
  qInstallMessageHandler(h.previous);
  std::vector<QString> lines;
  {
    std::lock_guard lock(h.mutex);
    // Swapped out under the lock and printed after it, so a thread still inside the handler
    // doesn't wait for the output.
    lines.swap(h.lines);
  }
  for (const QString& line : lines) std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

}  // namespace app
