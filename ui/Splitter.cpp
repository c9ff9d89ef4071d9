#include "ui/Splitter.h"

#include <QResizeEvent>
#include <algorithm>

TSplitter::TSplitter(QWidget* parent) : QSplitter(parent) {
  setOpaqueResize(false);
  connect(this, &QSplitter::splitterMoved, this, [this](int, int index) { SnapAfterMove(index); });
}

void TSplitter::SnapAfterMove(int index) {
  QList<int> panes = sizes();
  if (index <= 0 || index >= panes.size()) return;
  if (panes[index] == 0 || panes[index] > minSize_) return;
  panes[index - 1] += panes[index];
  panes[index] = 0;
  setSizes(panes);
}

void TSplitter::resizeEvent(QResizeEvent* event) {
  QList<int> before = sizes();
  QSplitter::resizeEvent(event);
  if (before.size() < 2 || event->oldSize().isEmpty()) return;
  // A hidden pane keeps the size it will have when shown again.
  for (int i = 0; i < count(); ++i) {
    if (widget(i)->isHidden()) return;
  }
  const bool vertical = orientation() == Qt::Vertical;
  const int change = vertical ? event->size().height() - event->oldSize().height()
                              : event->size().width() - event->oldSize().width();
  QList<int> after = before;
  after[0] = std::max(0, before[0] + change);
  if (after != sizes()) setSizes(after);
}
