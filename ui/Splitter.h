// A splitter whose first pane keeps its minimum size and whose panes after the first collapse when dragged to MinSize
// pixels or less, and which, when it is resized, gives the whole change to its
// first pane while the others keep their sizes. The others keep the size they
// were last dragged to (their size hint until then): when the first pane would
// get less than its minimum, they give way, and take that size back as soon as
// there is room. A pane that is hidden and shown again comes back with it.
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
  int MinExtent(const QWidget* pane) const;
  int Wanted(int index) const;
  // Sizes for the panes after the first at their wanted sizes, as far as the
  // first pane keeps its minimum; the first pane gets the rest.
  QList<int> Fitted() const;
  void PaneShown(int index);

  int minSize_ = 30;
  QHash<QWidget*, int> wanted_;
};
