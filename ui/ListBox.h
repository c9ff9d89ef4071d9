// The results list: a list of text lines that draws each line from a layout
// made once, so that appending a line does not lay out every visible line
// anew. It keeps room for at least MinLines whole lines. Ctrl+C copies the
// selected lines. While its last line is in view it keeps the new lines in
// view as they come; scrolled away, it stays where the user left it until
// they come back to the end. A line wider than the list can be scrolled to.
// One line can be pinned above the view (a table's header over its rows): it
// stays in sight however far the list is scrolled down, and moves sideways
// with the lines under it.
#pragma once

#include <QListWidget>
#include <QPersistentModelIndex>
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

  // Draws line `row` above the view instead of among the others (it is still
  // a line of the list, copied with them); -1 unpins. A line taken out of the
  // list, or the list cleared, unpins it too. How far the list scrolls
  // sideways is the other lines' width: pin one no wider than they are.
  void PinRow(int row);
  int PinnedRow() const { return pinned_.isValid() ? pinned_.row() : -1; }
  // The widget the pinned line is drawn on, over the view; hidden when none is pinned.
  QWidget* PinnedLine() const { return pinnedLine_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlacePinnedLine();
  void PaintPinnedLine();

  bool follow_ = true;
  QPersistentModelIndex pinned_;
  QWidget* pinnedLine_ = nullptr;
  std::array<QMetaObject::Connection, 7> watches_;
};
