// The window program: the language the environment asks for, --help and
// --version answered without a display, the application object, its title,
// the command line, the window's and Qt's own texts in that language, the
// main window centred on the desktop, and the message loop until the window
// is closed.
#include <QApplication>
#include <QScreen>
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/WindowStart.h"
#include "platform/OpenFiles.h"
#include "platform/language/Catalogues.h"
#include "ui/QtTranslations.h"
#include "ui/Trace.h"
#include "ui/WindowOptions.h"

int main(int argc, char** argv) {
  // The language first: --help speaks it too.
  language::UseLanguageOfEnvironment();
  if (const auto status = app::AnswerCommandLine(argc, argv, stdout)) return *status;
  // Each hop of a trace holds descriptors of its own while it is probed.
  platform::RaiseOpenFileLimit();
  // A locale the C library has not generated (zh_CN.UTF-8 on a fresh Debian)
  // still asks for its language, which the catalogues give; its characters
  // are UTF-8, which Qt needs: without it Qt would say so on every start.
  if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_CTYPE, "C.UTF-8");
  auto opening = std::make_unique<app::DisplayOpening>(argc, argv);
  QApplication app(argc, argv);
  opening.reset();
  // What is left once the application object has taken Qt's own options.
  const WindowOptionsResult command = ParseWindowOptions(argc, argv);
  if (!command.error.empty()) {
    std::fprintf(stderr, "halvoro: %s\n%s\n", command.error.c_str(), WindowUsageHint("halvoro").c_str());
    return kWindowUsageExitCode;
  }
  QApplication::setApplicationName(QStringLiteral("halvoro"));
  QApplication::setApplicationDisplayName(QStringLiteral("Halvoro"));
  QApplication::setDesktopFileName(QStringLiteral("halvoro"));
  InstallQtTranslations(app);

  TfrmTrace frmTrace;
  frmTrace.OwnerSettings = command.options.owners;
  frmTrace.SetProbe(command.options.probe);
  QApplication::setWindowIcon(frmTrace.windowIcon());
  if (const QScreen* screen = frmTrace.screen()) {
    const QRect desktop = screen->availableGeometry();
    frmTrace.move(desktop.center() - frmTrace.rect().center());
  }
  frmTrace.show();
  return QApplication::exec();
}
