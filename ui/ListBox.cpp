#include "ui/ListBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

namespace {

// Room on either side of a line's text, inside the style's text area.
constexpr int kTextInset = 2;

// Draws an item's text from a cached QStaticText on the style's item panel,
// and tells the list how wide each line is from the same layout.
class CachedLineDelegate : public QStyledItemDelegate {
 public:
  explicit CachedLineDelegate(TListBox* list) : QStyledItemDelegate(list), list_(list) {}

  // Every line as high as a hop line, as wide as its own text.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QStaticText& line = Layout(index.data(Qt::DisplayRole).toString(), option.font);
    if (lineHeight_ < 0) lineHeight_ = list_->LineHeight();
    const QStyle* style = list_->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, list_) + 1;
    const int width = static_cast<int>(std::ceil(line.size().width())) + 2 * (kTextInset + margin);
    return QSize(width, lineHeight_);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    const QString text = panel.text;
    panel.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (!style) return QStyledItemDelegate::paint(painter, option, index);
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &panel, widget);
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active)  ? QPalette::Normal
                                                                                : QPalette::Inactive;
    const QPalette::ColorRole role = option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    const QStaticText& line = Layout(text, option.font);
    painter->save();
    painter->setClipRect(area);
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, role));
    const qreal top = area.top() + (area.height() - line.size().height()) / 2.0;
    painter->drawStaticText(QPointF(area.left() + kTextInset, top), line);
    painter->restore();
  }

 private:
  const QStaticText& Layout(const QString& text, const QFont& font) const {
    if (font != font_) {
      cache_.clear();
      font_ = font;
      lineHeight_ = -1;
    }
    if (cache_.size() > 4096) cache_.clear();
    auto found = cache_.find(text);
    if (found == cache_.end()) {
      QStaticText line(text);
      line.setTextFormat(Qt::PlainText);
      line.setPerformanceHint(QStaticText::AggressiveCaching);
      line.prepare(QTransform(), font);
      found = cache_.insert(text, line);
    }
    return *found;
  }

  TListBox* list_;
  mutable QHash<QString, QStaticText> cache_;
  mutable QFont font_;
  mutable int lineHeight_ = -1;
};

}  // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent), pinnedLine_(new QWidget(this)) {
  setItemDelegate(new CachedLineDelegate(this));
  pinnedLine_->setObjectName(QStringLiteral("pinnedLine"));
  pinnedLine_->setAttribute(Qt::WA_OpaquePaintEvent);
  pinnedLine_->installEventFilter(this);
  pinnedLine_->hide();
  // Following the end: wherever the user takes the view decides whether it
  // follows; a list emptied (a new run) follows its lines from the start.
  QScrollBar* bar = verticalScrollBar();
  watches_ = {
      connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { follow_ = value >= bar->maximum(); }),
      connect(model(), &QAbstractItemModel::modelReset, this, [this] { follow_ = true; }),
      connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] { follow_ = follow_ || count() == 0; }),
      // The pinned line follows the lines sideways, shows its text's changes
      // and goes with its line.
      connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { pinnedLine_->update(); }),
      connect(model(), &QAbstractItemModel::dataChanged, this,
              [this](const QModelIndex& first, const QModelIndex& last) {
                if (pinned_.isValid() && first.row() <= pinned_.row() && pinned_.row() <= last.row())
                  pinnedLine_->update();
              }),
      connect(model(), &QAbstractItemModel::modelReset, this, [this] { PinRow(-1); }),
      connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] {
        if (!pinned_.isValid() && pinnedLine_->isVisible()) PinRow(-1);
      })};
}

// The base classes' destructors move the scroll bar and empty the model;
// this part of the list is gone by then.
TListBox::~TListBox() {
  for (const QMetaObject::Connection& watch : watches_) disconnect(watch);
}

void TListBox::PinRow(int row) {
  const QModelIndex line = model()->index(row, 0);
  if (pinned_.isValid() && QModelIndex(pinned_) != line) setRowHidden(pinned_.row(), false);
  pinned_ = line;
  if (!line.isValid()) {
    pinnedLine_->hide();
    setViewportMargins(0, 0, 0, 0);
    return;
  }
  setRowHidden(row, true);
  setViewportMargins(0, LineHeight(), 0, 0);
  PlacePinnedLine();
  pinnedLine_->show();
  pinnedLine_->update();
}

// In the margin above the view, as wide as the view.
void TListBox::PlacePinnedLine() {
  const QRect view = viewport()->geometry();
  const int height = LineHeight();
  pinnedLine_->setGeometry(view.x(), view.y() - height, view.width(), height);
}

// The pinned line drawn by the lines' own delegate, at the lines' sideways
// offset, on the header's colours, with a rule under it.
void TListBox::PaintPinnedLine() {
  QPainter painter(pinnedLine_);
  const QRect area = pinnedLine_->rect();
  painter.fillRect(area, palette().color(QPalette::Button));
  if (pinned_.isValid()) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.widget = this;
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    option.palette.setColor(QPalette::Text, palette().color(QPalette::ButtonText));
    const int width = std::max(area.width(), itemDelegate()->sizeHint(option, pinned_).width());
    option.rect = QRect(-horizontalOffset(), 0, width, area.height());
    itemDelegate()->paint(&painter, option, pinned_);
  }
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(area.bottomLeft(), area.bottomRight());
}

bool TListBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pinnedLine_ && event->type() == QEvent::Paint) {
    PaintPinnedLine();
    return true;
  }
  return QListWidget::eventFilter(watched, event);
}

int TListBox::LineHeight() const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // A hop line: its Chinese text comes from a fallback font that may be taller.
  option.text = QStringLiteral("  1 最小=   0 ms 10.0.0.1");
  option.features |= QStyleOptionViewItem::HasDisplay;
  return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
}

// Called once the lines are laid out anew (lines added, the view resized):
// while following, the end is in view again.
void TListBox::updateGeometries() {
  QListWidget::updateGeometries();
  if (pinned_.isValid()) PlacePinnedLine();
  QScrollBar* bar = verticalScrollBar();
  // A list that shrank to where the view is shows its end too.
  follow_ = follow_ || bar->value() >= bar->maximum();
  if (follow_) bar->setValue(bar->maximum());
}

QSize TListBox::minimumSizeHint() const {
  return QSize(QListWidget::minimumSizeHint().width(), MinLines * LineHeight() + 2 * frameWidth());
}

QStringList TListBox::SelectedLines() const {
  QStringList lines;
  for (int row = 0; row < count(); ++row)
    if (const QListWidgetItem* line = item(row); line->isSelected()) lines << line->text();
  return lines;
}

QStringList TListBox::AllLines() const {
  QStringList lines;
  lines.reserve(count());
  for (int row = 0; row < count(); ++row) lines << item(row)->text();
  return lines;
}

bool TListBox::HasSelection() const { return selectionModel() && selectionModel()->hasSelection(); }

void TListBox::CopyLines(const QStringList& lines) {
  QString text;
  for (const QString& line : lines) text += line + QLatin1Char('\n');
  QGuiApplication::clipboard()->setText(text);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  // The item view would copy the current line alone.
  if (event == QKeySequence::Copy) {
    if (HasSelection()) CopyLines(SelectedLines());
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}
