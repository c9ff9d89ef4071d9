// The window program: the application object, its title, the main window
// centred on the desktop, and the message loop until the window is closed.
// --help and --version are answered before, without a display.
#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <memory>

#include "app/WindowStart.h"
#include "platform/OpenFiles.h"
#include "ui/Trace.h"

int main(int argc, char** argv) {
  if (const auto status = app::AnswerCommandLine(argc, argv, stdout)) return *status;
  // Each hop of a trace holds descriptors of its own while it is probed.
  platform::RaiseOpenFileLimit();
  auto opening = std::make_unique<app::DisplayOpening>(argc, argv);
  QApplication app(argc, argv);
  opening.reset();
  QApplication::setApplicationName(QStringLiteral("halvoro"));
  QApplication::setApplicationDisplayName(QStringLiteral("Halvoro"));
  QApplication::setDesktopFileName(QStringLiteral("halvoro"));

  TfrmTrace frmTrace;
  QApplication::setWindowIcon(frmTrace.windowIcon());
  if (const QScreen* screen = frmTrace.screen()) {
    const QRect desktop = screen->availableGeometry();
    frmTrace.move(desktop.center() - frmTrace.rect().center());
  }
  frmTrace.show();
  return QApplication::exec();
}
