// A splitter whose panes after the first collapse when dragged to MinSize
// pixels or less, and which, when it is resized, gives the whole change to its
// first pane while the others keep their sizes. A pane that is hidden and
// shown again comes back with the size it had (its size hint the first time).
// The rubber band follows the pointer; the sizes change when the button is
// released.
#pragma once

#include <QHash>
#include <QSplitter>

class TSplitter : public QSplitter {
  Q_OBJECT
  Q_PROPERTY(int MinSize READ MinSize WRITE setMinSize)

 public:
  explicit TSplitter(QWidget* parent = nullptr);

  int MinSize() const { return minSize_; }
  void setMinSize(int size) { minSize_ = size; }

  // What releasing a drag of handle `index` at `position` does.
  void MoveHandle(int index, int position) { moveSplitter(position, index); }

 protected:
  void childEvent(QChildEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Extent(const QSize& size) const { return orientation() == Qt::Vertical ? size.height() : size.width(); }
  void SnapAfterMove(int index);
  void PaneShown(int index);

  int minSize_ = 30;
  QHash<QWidget*, int> hiddenSizes_;
};
