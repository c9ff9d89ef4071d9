#include "ui/Splitter.h"

#include <QChildEvent>
#include <QResizeEvent>
#include <algorithm>
#include <numeric>

TSplitter::TSplitter(QWidget* parent) : QSplitter(parent) {
  setOpaqueResize(false);
  connect(this, &QSplitter::splitterMoved, this, [this](int, int index) { SnapAfterMove(index); });
}

void TSplitter::childEvent(QChildEvent* event) {
  QSplitter::childEvent(event);
  if (!event->child()->isWidgetType()) return;
  if (event->added())
    event->child()->installEventFilter(this);
  else if (event->removed())
    hiddenSizes_.remove(static_cast<QWidget*>(event->child()));
}

bool TSplitter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
    auto* pane = static_cast<QWidget*>(watched);
    const int index = indexOf(pane);
    if (index > 0) {
      if (event->type() == QEvent::Hide)
        hiddenSizes_[pane] = Extent(pane->size());
      else
        PaneShown(index);
    }
  }
  return QSplitter::eventFilter(watched, event);
}

// The shown pane takes its former size; the first pane gives or takes the difference.
void TSplitter::PaneShown(int index) {
  QWidget* pane = widget(index);
  const int wanted = hiddenSizes_.value(pane, Extent(pane->sizeHint()));
  QList<int> panes = sizes();
  int room = Extent(size());
  for (int i = 1; i < count(); ++i) {
    if (i == index || widget(i)->isHidden()) continue;
    room -= panes[i] + handleWidth();
  }
  room -= handleWidth();
  panes[index] = std::clamp(wanted, 0, std::max(0, room - Extent(widget(0)->minimumSize())));
  panes[0] = std::max(0, room - panes[index]);
  setSizes(panes);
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
  const int change = Extent(event->size()) - Extent(event->oldSize());
  QList<int> after = before;
  after[0] = std::max(0, before[0] + change);
  if (after != sizes()) setSizes(after);
}
