// A text label that acts as a web link: underlined, in a highlight colour while
// the pointer is over it, and opening its URL on the desktop when clicked;
// after a click it can take a colour of its own for a visited link.
//
// The colour to restore when the pointer leaves is captured when it enters,
// unless one is held already; assigning either colour, or loading the label
// from a form, drops what was held so that the next entry captures afresh.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class TQuarvelURL : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QColor HighlightColor READ HighlightColor WRITE setHighlightColor)
  Q_PROPERTY(QString URL READ URL WRITE setURL)
  Q_PROPERTY(bool UseVisitedColor READ UseVisitedColor WRITE setUseVisitedColor)
  Q_PROPERTY(QColor VisitedColor READ VisitedColor WRITE setVisitedColor)

 public:
  // RestoreColor's mark for "no colour captured yet".
  static constexpr QRgb NothingCaptured = 0x02000000;
  // The longest URL handed to the desktop; a longer one is cut.
  static constexpr int MaxURLLength = 1023;

  explicit TQuarvelURL(QWidget* parent = nullptr);

  // Called once the label's properties have been read from a form.
  void Loaded();

  QColor HighlightColor() const { return highlightColor_; }
  // An invalid colour (no colour) stores the current font colour instead.
  void setHighlightColor(const QColor& color);
  QString URL() const { return url_; }
  // Stores the URL and shows it when the caption is empty.
  void setURL(const QString& url);
  bool UseVisitedColor() const { return useVisitedColor_; }
  void setUseVisitedColor(bool use) { useVisitedColor_ = use; }
  QColor VisitedColor() const { return visitedColor_; }
  void setVisitedColor(const QColor& color);

  QColor RestoreColor() const { return restoreColor_; }
  bool HoldsRestoreColor() const { return restoreColor_.rgba() != NothingCaptured; }
  QColor FontColor() const;

  // The desktop's "open" (true when it took the URL) and its default beep;
  // replaceable so that their use can be observed.
  using Opener = std::function<bool(const QUrl&)>;
  void SetOpener(Opener opener) { opener_ = std::move(opener); }
  void SetBeeper(std::function<void()> beeper) { beeper_ = std::move(beeper); }

  // The pointer has moved onto the label, or off it.
  void MouseEnter();
  void MouseLeave();
  // A left click: opens the URL, fires clicked(), notes the visit.
  void Click();

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetFontColor(const QColor& color);
  void ForgetRestoreColor() { restoreColor_ = QColor::fromRgba(NothingCaptured); }
  void OpenURL();

  QColor restoreColor_ = QColor::fromRgba(NothingCaptured);
  QColor highlightColor_;
  QString url_;
  bool useVisitedColor_ = true;
  QColor visitedColor_;
  // The font colour when the pointer last entered, put back on leaving when
  // a colour was assigned in between.
  std::optional<QColor> colorBeforeEnter_;
  bool pressed_ = false;
  Opener opener_;
  std::function<void()> beeper_;
};
