// The results list: a list of text lines that draws each line from a layout
// made once, so that appending a line does not lay out every visible line
// anew. It keeps room for at least MinLines whole lines. Ctrl+C copies the
// selected lines. While its last line is in view it keeps the new lines in
// view as they come; scrolled away, it stays where the user left it until
// they come back to the end. A line wider than the list can be scrolled to.
#pragma once

#include <QListWidget>
#include <QStringList>
#include <array>

class TListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TListBox(QWidget* parent = nullptr);
  ~TListBox() override;

  static constexpr int MinLines = 4;
  // Height of one line in the list's font and style.
  int LineHeight() const;
  QSize minimumSizeHint() const override;

  // The selected lines in list order (not in the order they were selected).
  QStringList SelectedLines() const;
  QStringList AllLines() const;
  bool HasSelection() const;

  // The lines as text on the clipboard, each ended by a line feed.
  static void CopyLines(const QStringList& lines);

  // The view shows the end of the list, and new lines will keep it there.
  bool FollowsNewLines() const { return follow_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;

 private:
  bool follow_ = true;
  std::array<QMetaObject::Connection, 3> watches_;
};
