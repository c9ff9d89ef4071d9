/*
 * Handles pointer and mouse events for a link label and recolours its text through the palette.
 * Entering captures the font colour and shows the highlight; leaving puts the captured colour
 * back. A left press followed by a release inside the label runs Click, which opens the URL, emits
 * clicked() and may swap the colour to be restored.
 */
#include "ui/QuarvelURL.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>

namespace {

bool OpenOnDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Other schemes, and addresses without a host, never reach the opener; OpenURL beeps instead.
bool IsWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

}  // namespace

TQuarvelURL::TQuarvelURL(QWidget* parent)
    : QLabel(parent),
      highlightColor_(Qt::red),
      visitedColor_(QColor(0x80, 0x00, 0x80)),
      opener_(OpenOnDesktop),
      beeper_([] { QApplication::beep(); }) {
  setCursor(Qt::PointingHandCursor);
}

void TQuarvelURL::Loaded() {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  ForgetRestoreColor();
}

QColor TQuarvelURL::FontColor() const { return palette().color(foregroundRole()); }

void TQuarvelURL::SetFontColor(const QColor& color) {
  QPalette changed = palette();
  changed.setColor(foregroundRole(), color);
  setPalette(changed);
}

void TQuarvelURL::setHighlightColor(const QColor& color) {
  highlightColor_ = color.isValid() ? color : FontColor();
  ForgetRestoreColor();
}

void TQuarvelURL::setVisitedColor(const QColor& color) {
  visitedColor_ = color.isValid() ? color : FontColor();
  ForgetRestoreColor();
}

void TQuarvelURL::setURL(const QString& url) {
  url_ = url;
  if (text().isEmpty()) setText(url_);
}

void TQuarvelURL::MouseEnter() {
  colorBeforeEnter_ = FontColor();
  // On a second entry without a leave, capturing again would take the highlight as the colour to
  // restore.
  if (!HoldsRestoreColor()) restoreColor_ = FontColor();
  SetFontColor(highlightColor_);
}

void TQuarvelURL::MouseLeave() {
  // With nothing captured (a colour was assigned while the pointer was over
  // the label) the colour from before the entry goes back.
  if (HoldsRestoreColor())
    SetFontColor(restoreColor_);
  else if (colorBeforeEnter_)
    SetFontColor(*colorBeforeEnter_);
  colorBeforeEnter_.reset();
}

void TQuarvelURL::OpenURL() {
  // Cut before parsing, so the check and the opener see the same shortened address.
  const QUrl url(url_.left(MaxURLLength), QUrl::StrictMode);
  const bool opened = IsWebAddress(url) && opener_ && opener_(url);
  if (!opened && beeper_) beeper_();
}

void TQuarvelURL::Click() {
  if (!url_.isEmpty()) OpenURL();
  emit clicked();
  // Shown only when MouseLeave restores it, whether or not the URL opened.
  if (useVisitedColor_) restoreColor_ = visitedColor_;
}

void TQuarvelURL::enterEvent(QEnterEvent* event) {
  MouseEnter();
  QLabel::enterEvent(event);
}

void TQuarvelURL::leaveEvent(QEvent* event) {
  MouseLeave();
  QLabel::leaveEvent(event);
}

void TQuarvelURL::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

void TQuarvelURL::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    event->accept();
    // Releasing outside the label cancels the click.
    if (rect().contains(event->position().toPoint())) Click();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}
