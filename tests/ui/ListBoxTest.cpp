// The results list as a user sees it on the offscreen platform: it keeps the
// newest line in view unless the user scrolled away, keeps the keyboard's
// line in view, and scrolls sideways to the end of a line wider than itself.
#include <QScrollBar>
#include <QtTest>

#include "tests/WaitLimit.h"
#include "ui/ListBox.h"

namespace {

QString Line(int n) { return QStringLiteral("%1 最小=   1 ms 最大=   2 ms 平均=   1 ms 10.9.0.%2").arg(n, 3).arg(n % 250); }

void AddLines(TListBox& list, int from, int count) {
  for (int n = from; n < from + count; ++n) list.addItem(Line(n));
}

// Whether the whole height of `row` is in view once the list has been laid
// out and painted.
bool RowWhollyShown(TListBox& list, int row) {
  QCoreApplication::processEvents();
  const QRect rect = list.visualItemRect(list.item(row));
  return rect.isValid() && rect.top() >= 0 && rect.bottom() < list.viewport()->height();
}

int TopRow(TListBox& list) {
  QCoreApplication::processEvents();
  return list.indexAt(QPoint(1, 1)).row();
}

}  // namespace

class ListBoxTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TListBox> list_;
  TListBox& L() { return *list_; }

 private slots:
  void init() {
    list_ = std::make_unique<TListBox>();
    L().setSelectionMode(QAbstractItemView::ExtendedSelection);
    L().setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    L().setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    L().resize(400, 10 * L().LineHeight());
    L().show();
    QVERIFY(QTest::qWaitForWindowExposed(list_.get(), testwait::kLimitMs));
  }
  void cleanup() { list_.reset(); }

  // Lines added one at a time, each after the list has been painted, or many
  // at once before it is painted again: the last one is in view either way.
  void newLinesStayInViewAtTheEnd_data() {
    QTest::addColumn<int>("batch");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("ten between paints") << 10;
  }
  void newLinesStayInViewAtTheEnd() {
    QFETCH(int, batch);
    for (int n = 0; n < 60; n += batch) {
      AddLines(L(), n, batch);
      QVERIFY2(RowWhollyShown(L(), n + batch - 1), qPrintable(QString::number(n)));
    }
    QVERIFY(!RowWhollyShown(L(), 0));
    QVERIFY(L().FollowsNewLines());
  }

  // How the user leaves the end: 0 a page up in the scroll bar's trough,
  // 1 the mouse wheel, 2 the Up key on the list's current (last) line.
  void scrolledAwayTheViewStaysUntilTheUserComesBack_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("scroll bar") << 0;
    QTest::newRow("wheel") << 1;
    QTest::newRow("keyboard") << 2;
  }
  void scrolledAwayTheViewStaysUntilTheUserComesBack() {
    QFETCH(int, how);
    AddLines(L(), 0, 40);
    QVERIFY(RowWhollyShown(L(), 39));
    QScrollBar* bar = L().verticalScrollBar();
    if (how == 0) bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    if (how == 1) {
      const QPoint at = L().viewport()->rect().center();
      QWheelEvent wheel(at, L().viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(L().viewport(), &wheel);
    }
    if (how == 2) {
      L().setFocus();
      L().setCurrentRow(39);
      for (int i = 0; i < 15; ++i) QTest::keyClick(&L(), Qt::Key_Up);
    }
    const int top = TopRow(L());
    QVERIFY(top > 0);
    QVERIFY(!RowWhollyShown(L(), 39));
    QVERIFY(!L().FollowsNewLines());

    AddLines(L(), 40, 20);
    QCOMPARE(TopRow(L()), top);
    QVERIFY(!RowWhollyShown(L(), 59));

    // Back at the end, the list follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    AddLines(L(), 60, 5);
    QVERIFY(RowWhollyShown(L(), 64));
  }

  // A list cleared while the user was away from its end (a new run) shows
  // its new lines from the first on and follows them.
  void clearedListFollowsAgain() {
    AddLines(L(), 0, 40);
    QCoreApplication::processEvents();
    L().verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(TopRow(L()), 0);
    L().clear();
    AddLines(L(), 0, 40);
    QVERIFY(RowWhollyShown(L(), 39));
  }

  // A smaller list (a larger chart, a smaller window) still shows its end.
  void shrinkingKeepsTheEndInView() {
    AddLines(L(), 0, 40);
    QVERIFY(RowWhollyShown(L(), 39));
    L().resize(L().width(), 5 * L().LineHeight());
    QTRY_VERIFY_WITH_TIMEOUT(L().height() == 5 * L().LineHeight(), testwait::kLimitMs);
    QVERIFY(RowWhollyShown(L(), 39));
  }

  // The keyboard's line never leaves the view: down from the first line past
  // the bottom, a page down, then Home back at the top.
  void keyboardSelectionStaysInView() {
    AddLines(L(), 0, 60);
    L().verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    L().setFocus();
    QTest::mouseClick(L().viewport(), Qt::LeftButton, Qt::NoModifier, L().visualItemRect(L().item(0)).center());
    QCOMPARE(L().currentRow(), 0);
    for (int i = 0; i < 25; ++i) QTest::keyClick(&L(), Qt::Key_Down);
    QCOMPARE(L().currentRow(), 25);
    QVERIFY(L().item(25)->isSelected());
    QVERIFY(RowWhollyShown(L(), 25));
    QTest::keyClick(&L(), Qt::Key_PageDown);
    QVERIFY(L().currentRow() > 25);
    QVERIFY(RowWhollyShown(L(), L().currentRow()));
    QTest::keyClick(&L(), Qt::Key_Home);
    QCOMPARE(L().currentRow(), 0);
    QVERIFY(RowWhollyShown(L(), 0));
  }

  // Short lines need no sideways scrolling; a line wider than the list
  // brings the scroll bar, whose far end shows the line's last character.
  void longLineBringsAHorizontalScrollBarToItsEnd() {
    AddLines(L(), 0, 3);
    QCoreApplication::processEvents();
    QVERIFY(!L().horizontalScrollBar()->isVisible());

    const QString tail = QStringLiteral(" (一个很长很长的路由器名字.gw.example.test)");
    const QString longLine = Line(4) + tail + tail + tail;
    L().addItem(longLine);
    QTRY_VERIFY_WITH_TIMEOUT(L().horizontalScrollBar()->isVisible(), testwait::kLimitMs);
    QScrollBar* bar = L().horizontalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(bar->value() > 0);
    // Everything the line needs, from its left edge to its last character,
    // lies within what the scroll range reaches.
    const int textWidth = QFontMetrics(L().font()).horizontalAdvance(longLine);
    QVERIFY2(bar->maximum() + L().viewport()->width() >= textWidth,
             qPrintable(QStringLiteral("%1 + %2 < %3").arg(bar->maximum()).arg(L().viewport()->width()).arg(textWidth)));
    // The line's item reaches across to its end, where the view now is.
    QCoreApplication::processEvents();
    const QRect item = L().visualItemRect(L().item(3));
    QVERIFY(item.right() >= L().viewport()->width() - 1);
    QVERIFY(item.left() < 0);

    // Gone again once the long line is.
    delete L().takeItem(3);
    QTRY_VERIFY_WITH_TIMEOUT(!L().horizontalScrollBar()->isVisible(), testwait::kLimitMs);
  }

  // A pinned line stays above the view while the list follows its end: not
  // among the rows, still a line of the list, drawn at the rows' sideways
  // offset; taking its line out or clearing the list unpins it.
  void pinnedLineStaysAboveTheFollowedEnd() {
    AddLines(L(), 0, 2);
    L().addItem(QStringLiteral("转发  地址        丢包%  发送  最近  平均  最小  最大  偏差  丢包类型"));
    L().PinRow(2);
    QCOMPARE(L().PinnedRow(), 2);
    AddLines(L(), 3, 60);
    L().addItem(Line(63) + QString(40, QLatin1Char('-')));
    QWidget* pinned = L().PinnedLine();
    QVERIFY(RowWhollyShown(L(), L().count() - 1));
    QVERIFY(pinned->isVisible());
    QVERIFY(L().isRowHidden(2));
    QCOMPARE(pinned->height(), L().LineHeight());
    QCOMPARE(pinned->geometry().bottom() + 1, L().viewport()->geometry().top());
    QCOMPARE(pinned->width(), L().viewport()->width());
    QCOMPARE(L().AllLines().value(2), L().item(2)->text());
    // Drawn: the text moves with the rows when the list scrolls sideways.
    const QImage left = pinned->grab().toImage();
    QVERIFY(L().horizontalScrollBar()->maximum() > 0);
    L().horizontalScrollBar()->setValue(L().horizontalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QImage right = pinned->grab().toImage();
    QVERIFY(left != right);
    L().horizontalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    QCOMPARE(pinned->grab().toImage(), left);
    // Lines before it move it along; its own taken out unpins it.
    L().insertItem(0, Line(99));
    QCOMPARE(L().PinnedRow(), 3);
    delete L().takeItem(3);
    QCOMPARE(L().PinnedRow(), -1);
    QVERIFY(!pinned->isVisible());
    QCOMPARE(L().viewport()->geometry().top(), L().frameWidth());
    L().addItem(Line(100));
    L().PinRow(L().count() - 1);
    QVERIFY(pinned->isVisible());
    L().clear();
    QCOMPARE(L().PinnedRow(), -1);
    QVERIFY(!pinned->isVisible());
    AddLines(L(), 0, 3);
    QVERIFY(!L().isRowHidden(0) && !L().isRowHidden(1) && !L().isRowHidden(2));
  }
};

QTEST_MAIN(ListBoxTest)
#include "ListBoxTest.moc"
