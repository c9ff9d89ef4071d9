// Checks of the window as a person sees it on the screen, and its pictures
// kept under the build folder.
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QWidget>

namespace uitest {

// A label, button or check box drawn smaller than its text and frame need,
// or not wholly inside the window. Returns what is wrong, or nothing.
inline QString SqueezedControl(const QWidget& window) {
  const QRect inside = window.rect();
  for (const QWidget* control : window.findChildren<QWidget*>()) {
    // The tooltip's label is a window of its own.
    if (!control->isVisible() || control->window() != &window) continue;
    if (!qobject_cast<const QLabel*>(control) && !qobject_cast<const QAbstractButton*>(control)) continue;
    const QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
    const QSize needed = control->sizeHint();
    const QString name = control->objectName();
    if (control->width() < needed.width() || control->height() < needed.height())
      return QStringLiteral("%1 is %2x%3, needs %4x%5")
          .arg(name)
          .arg(control->width())
          .arg(control->height())
          .arg(needed.width())
          .arg(needed.height());
    if (!inside.contains(place))
      return QStringLiteral("%1 at %2,%3 %4x%5 leaves the window")
          .arg(name)
          .arg(place.x())
          .arg(place.y())
          .arg(place.width())
          .arg(place.height());
  }
  return QString();
}

// Saves a picture under the build folder as NAME.png and says where.
inline bool Save(const QPixmap& picture, const QString& name) {
  const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/") + name + QStringLiteral(".png");
  if (!QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)) || picture.isNull() || !picture.save(file)) return false;
  qInfo("screenshot: %s", qPrintable(file));
  return true;
}

// Whether row `row` of the list is wholly in its view.
inline bool LineInView(const QListWidget& list, int row) {
  return list.viewport()->rect().contains(list.visualItemRect(list.item(row)));
}

}  // namespace uitest
