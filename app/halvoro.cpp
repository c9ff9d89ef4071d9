// The window program: the application object, its title, the main window
// centred on the desktop, and the message loop until the window is closed.
#include <QApplication>
#include <QScreen>

#include "platform/OpenFiles.h"
#include "ui/Trace.h"

int main(int argc, char** argv) {
  // Each hop of a trace holds descriptors of its own while it is probed.
  platform::RaiseOpenFileLimit();
  QApplication app(argc, argv);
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
