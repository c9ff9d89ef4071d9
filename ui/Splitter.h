// A splitter whose panes after the first collapse when dragged to MinSize
// pixels or less, and which, when it is resized, gives the whole change to its
// first pane while the others keep their sizes. The rubber band follows the
// pointer; the sizes change when the button is released.
#pragma once

#include <QSplitter>

class TSplitter : public QSplitter {
  Q_OBJECT
  Q_PROPERTY(int MinSize READ MinSize WRITE setMinSize)

 public:
  explicit TSplitter(QWidget* parent = nullptr);

  int MinSize() const { return minSize_; }
  void setMinSize(int size) { minSize_ = size; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SnapAfterMove(int index);

  int minSize_ = 30;
};
