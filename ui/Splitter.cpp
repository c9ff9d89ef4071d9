/*
 * Divides the splitter's length between a first pane that absorbs changes and later panes that
 * hold a remembered size. A finished drag records those sizes in wanted_; a resize or a pane being
 * shown reads them back through Fitted, which never writes them. That is why a pane squeezed by a
 * small window can grow again.
 */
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
  // The first pane never collapses; it keeps its minimum.
  if (count() > 0) setCollapsible(0, false);
  if (event->added())
    event->child()->installEventFilter(this);
  else if (event->removed())
    wanted_.remove(static_cast<QWidget*>(event->child()));
}

bool TSplitter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    const int index = indexOf(static_cast<QWidget*>(watched));
    if (index > 0) PaneShown(index);
  }
  return QSplitter::eventFilter(watched, event);
}

int TSplitter::MinExtent(const QWidget* pane) const {
  // A pane without a size hint reports -1 there, so the larger of the two is still a usable
  // minimum.
  return std::max(Extent(pane->minimumSize()), Extent(pane->minimumSizeHint()));
}

int TSplitter::Wanted(int index) const {
  QWidget* pane = widget(index);
  return wanted_.value(pane, Extent(pane->sizeHint()));
}

QList<int> TSplitter::Fitted() const {
  QList<int> panes = sizes();
  int room = Extent(size());
  for (int i = 1; i < count(); ++i) {
    if (widget(i)->isHidden()) continue;
    room -= handleWidth();
    panes[i] = Wanted(i);
  }
  int spare = room - MinExtent(widget(0));
  for (int i = 1; i < count(); ++i) {
    if (!widget(i)->isHidden()) spare -= panes[i];
  }
  // The last pane gives way first, down to 0 if needed. With a length of 400, a handle of 5, a
  // first minimum of 300 and one pane wanting 150, spare is -55: that pane gets 95 and the first
  // 300.
  for (int i = count() - 1; i > 0 && spare < 0; --i) {
    if (widget(i)->isHidden()) continue;
    const int give = std::min(panes[i], -spare);
    panes[i] -= give;
    spare += give;
  }
  int rest = room;
  for (int i = 1; i < count(); ++i) {
    if (!widget(i)->isHidden()) rest -= panes[i];
  }
  panes[0] = std::max(0, rest);
  return panes;
}

// The shown pane takes its wanted size; the first pane gives or takes the difference.
void TSplitter::PaneShown(int) { setSizes(Fitted()); }

void TSplitter::SnapAfterMove(int index) {
  QList<int> panes = sizes();
  if (index <= 0 || index >= panes.size()) return;
  // At the default of 30, a pane dragged to 25 closes and its 25 pixels go to the pane before it;
  // one at 31 stays.
  if (panes[index] != 0 && panes[index] <= minSize_) {
    panes[index - 1] += panes[index];
    panes[index] = 0;
    setSizes(panes);
  }
  // What the user dragged to is what the panes keep from now on.
  for (int i = 1; i < count(); ++i) {
    // A pane snapped shut is stored as 0, so later resizes leave it closed.
    if (!widget(i)->isHidden()) wanted_[widget(i)] = panes[i];
  }
}

void TSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  // An empty old size means there was no earlier layout whose sizes could be kept.
  if (count() < 2 || event->oldSize().isEmpty()) return;
  const QList<int> fitted = Fitted();
  if (fitted != sizes()) setSizes(fitted);
}
