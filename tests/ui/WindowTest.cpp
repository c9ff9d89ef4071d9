// The main window on the offscreen platform: its start state, keyboard,
// limits, hints, resizing, the chart switch, closing during a run, and whole
// runs through the window against the scripted helper.
#include <QScrollBar>
#include <QSplitterHandle>
#include <QtTest>

#include "tests/ui/WindowFixture.h"
#include "tests/WaitLimit.h"

using namespace uitest;

// No catalogue is put in use here, so the expected texts are the program's own Chinese wording.
// Each test has a fixture and window of its own, and most runs are started by a call that returns
// only when the run has ended, so that the lines can be compared directly after it.
class WindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<WindowFixture> fixture_;
  // Points into the fixture and is valid only from init() to cleanup().
  TfrmTrace* w_ = nullptr;

  TfrmTrace& W() { return *w_; }
  // A splitter's handle has the index of the widget after it, so the chart's index gives the
  // handle between the list and the chart.
  QSplitterHandle* ChartHandle() { return W().splLog->handle(W().splLog->indexOf(W().chtLog)); }
  // Types as a user would. A spin edit's number is selected first so that the keys replace it;
  // otherwise they would be added to the digits already there.
  void Type(QWidget* field, const QString& text) {
    field->setFocus();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
    QTest::keyClicks(field, text);
  }

 private slots:
  void init() {
    fixture_ = std::make_unique<WindowFixture>();
    w_ = &fixture_->NewWindow();
  }
  void cleanup() {
    // The window is destroyed while the scripted helper and the name table are still in place,
    // before the fixture's destructor resets them.
    fixture_->Drop();
    fixture_.reset();
  }

  void startsIdleWithDefaultsAndFocusInTheHostField() {
    // The resizing tests below count from this size and this minimum.
    QCOMPARE(W().size(), QSize(500, 433));
    QCOMPARE(W().minimumSize(), QSize(500, 320));
    QCOMPARE(W().windowTitle(), QStringLiteral("Halvoro"));
    QVERIFY(!W().windowIcon().isNull());
    QCOMPARE(QApplication::focusWidget(), W().edtHost);
    QVERIFY(W().edtHost->text().isEmpty());
    QCOMPARE(W().btnTrace->text(), QStringLiteral("追踪(&T)"));
    QCOMPARE(W().btnClose->text(), QStringLiteral("关闭(&C)"));
    // Each entry holds the control, its smallest and largest value, and the value it starts with.
    const QList<std::tuple<TSpinEdit*, int, int, int>> spins{
        {W().edtHops, 1, 255, 30},
        {W().edtPingQueries, 1, 100, 10},
        {W().edtResponseTimeout, 0, 9999, 3000},
        {W().edtWaitPeriod, 0, 10000, 250}};
    for (const auto& [spin, minimum, maximum, value] : spins) {
      QCOMPARE(spin->MinValue(), minimum);
      QCOMPARE(spin->MaxValue(), maximum);
      QCOMPARE(spin->Value(), value);
    }
    QVERIFY(!W().chkResolveAddress->isChecked());
    QVERIFY(!W().chkShowGraph->isChecked());
    QVERIFY(W().chtLog->isHidden());
    QVERIFY(ChartHandle()->isHidden());
    QCOMPARE(W().lstLog->count(), 0);
    // With the chart and its handle hidden, the list fills the whole panel.
    QCOMPARE(W().lstLog->height(), W().pnlResults->height());
    QCOMPARE(W().lblURL->text(), QStringLiteral("Quarvel Software"));
    QCOMPARE(W().lblURL->URL(), QStringLiteral(HALVORO_URL));
    QVERIFY(W().lblURL->font().underline());
    QVERIFY(!W().lblURL->UseVisitedColor());
    QCOMPARE(W().lblURL->FontColor(), QColor(0, 0, 255));
    QCOMPARE(W().lblURL->HighlightColor(), QColor(255, 0, 0));
    QCOMPARE(W().imgPing->pixmap().size(), QSize(32, 32));
    QCOMPARE(W().imgOptions->pixmap().size(), QSize(32, 32));
  }

  void onlyTheFourSpinEditsCarryHints() {
    const QMap<QWidget*, QString> hints{
        {W().edtHops, "搜索地址的最大转发次数"},
        {W().edtPingQueries, "每个转发的查询次数"},
        {W().edtWaitPeriod, "每次 ping 之间的等待时间 (毫秒)"},
        {W().edtResponseTimeout, "等待每个应答的超时时间 (毫秒)"}};
    QVERIFY(W().toolTip().isEmpty());
    // The search also goes into nested widgets, such as the line edit inside a spin edit. For a
    // child that is not in the map, value() gives an empty string, so the one comparison also
    // proves that the others have no hint.
    for (QWidget* child : W().findChildren<QWidget*>()) {
      QCOMPARE(child->toolTip(), hints.value(child));
    }
  }

  void tabVisitsTheControlsInOrder() {
    // The order starts after the host field, which has the focus in a new window, and ends there
    // again after eleven presses.
    const QList<QWidget*> order{W().btnTrace, W().edtHops, W().edtPingQueries, W().chkResolveAddress,
                                W().chkRounds, W().edtResponseTimeout, W().edtWaitPeriod, W().chkShowGraph,
                                W().lstLog, W().btnClose, W().edtHost};
    for (QWidget* next : order) {
      // The key goes to whatever has the focus at that moment, so one wrong step fails at the
      // control where it happens.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    // From the host field, one step back has to wrap round to the close button, the last but one
    // in the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), W().btnClose);
  }

  void enterInAnyControlButAButtonStartsATrace_data() {
    QTest::addColumn<QString>("control");
    QTest::newRow("host field") << "edtHost";
    QTest::newRow("spin edit") << "edtWaitPeriod";
    QTest::newRow("check box") << "chkResolveAddress";
    QTest::newRow("results list") << "lstLog";
    QTest::newRow("trace button") << "btnTrace";
  }
  void enterInAnyControlButAButtonStartsATrace() {
    QFETCH(QString, control);
    // The name is not in the fixture's table, so the run ends after the look-up with a single
    // line: the quickest sign that a run was started.
    W().edtHost->setText(QStringLiteral("nowhere.test"));
    QSignalSpy closes(W().btnClose, &QPushButton::clicked);
    auto* widget = W().findChild<QWidget*>(control);
    // The rows hold object names as text, so a renamed control fails here instead of being used as
    // a null pointer.
    QVERIFY(widget);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return);
    QCOMPARE(Lines(W()), QStringList{QStringLiteral("无法解析地址 nowhere.test")});
    QCOMPARE(W().btnTrace->text(), QStringLiteral("追踪"));
    // Enter must not reach the close button from any of these controls.
    QCOMPARE(closes.size(), 0);
    QVERIFY(W().isVisible());
  }

  void enterWithAModifierStartsNothing_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("modifier");
    QTest::newRow("shift in the host field") << "edtHost" << int(Qt::ShiftModifier);
    QTest::newRow("control in the host field") << "edtHost" << int(Qt::ControlModifier);
    QTest::newRow("shift on the trace button") << "btnTrace" << int(Qt::ShiftModifier);
    QTest::newRow("control on the close button") << "btnClose" << int(Qt::ControlModifier);
    QTest::newRow("alt on the close button") << "btnClose" << int(Qt::AltModifier);
  }
  void enterWithAModifierStartsNothing() {
    QFETCH(QString, control);
    QFETCH(int, modifier);
    QSignalSpy traces(W().btnTrace, &QPushButton::clicked);
    QSignalSpy closes(W().btnClose, &QPushButton::clicked);
    W().edtHost->setText(QStringLiteral("nowhere.test"));
    auto* widget = W().findChild<QWidget*>(control);
    QVERIFY(widget);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return, Qt::KeyboardModifiers(modifier));
    QCOMPARE(traces.size(), 0);
    QCOMPARE(closes.size(), 0);
    // An empty list also rules out a run that was started without a click of the trace button,
    // which the two spies would miss.
    QCOMPARE(W().lstLog->count(), 0);
    QVERIFY(W().isVisible());
  }

  // Which buttons are drawn as the one that takes Enter.
  void defaultFrameFollowsTheFocus_data() {
    // While neither button has the focus, both read as the default; once one of them has it, only
    // that one does.
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("traceFramed");
    QTest::addColumn<bool>("closeFramed");
    QTest::newRow("host field") << "edtHost" << true << true;
    QTest::newRow("check box") << "chkShowGraph" << true << true;
    QTest::newRow("results list") << "lstLog" << true << true;
    QTest::newRow("trace button") << "btnTrace" << true << false;
    QTest::newRow("close button") << "btnClose" << false << true;
  }
  void defaultFrameFollowsTheFocus() {
    QFETCH(QString, control);
    QFETCH(bool, traceFramed);
    QFETCH(bool, closeFramed);
    // From the other button first, so that every row is a change.
    (control == "btnClose" ? W().btnTrace : W().btnClose)->setFocus();
    auto* widget = W().findChild<QWidget*>(control);
    QVERIFY(widget);
    widget->setFocus();
    QCOMPARE(QApplication::focusWidget(), widget);
    QCOMPARE(W().btnTrace->isDefault(), traceFramed);
    QCOMPARE(W().btnClose->isDefault(), closeFramed);
  }

  void hostFieldTakesTextOfAnyLength() {
    // Longer than the 32767 characters a QLineEdit takes unless its limit is raised, so a field
    // left at that limit would cut the text. An "h" is one byte in UTF-8, so the size is 40000
    // whether bytes or characters are counted.
    const QString host(40000, u'h');
    W().edtHost->setText(host);
    QCOMPARE(W().HostText().size(), std::size_t(40000));
  }

  void enterOnTheCloseButtonClosesTheWindow() {
    QSignalSpy traces(W().btnTrace, &QPushButton::clicked);
    W().btnClose->setFocus();
    QTest::keyClick(W().btnClose, Qt::Key_Return);
    QVERIFY(!W().isVisible());
    QCOMPARE(traces.size(), 0);
  }

  void altTWorksWhileTheCaptionHoldsItsAcceleratorAndEscapeDoesNothing() {
    W().edtHost->setText(QStringLiteral("nowhere.test"));
    QSignalSpy traces(W().btnTrace, &QPushButton::clicked);
    // Esc is sent to the window and to the host field, since either could handle it; with no run
    // going on, both have to ignore it.
    QTest::keyClick(&W(), Qt::Key_Escape);
    QTest::keyClick(W().edtHost, Qt::Key_Escape);
    QVERIFY(W().isVisible());
    QCOMPARE(traces.size(), 0);
    QTest::keyClick(W().edtHost, Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(traces.size(), 1, testwait::kLimitMs);
    // The caption after a run has no "&T", and the accelerator goes with it.
    QCOMPARE(W().btnTrace->text(), QStringLiteral("追踪"));
    // No accelerator any more: an Alt+T before the Alt+C that closes finds nothing.
    QTest::keyClick(W().edtHost, Qt::Key_T, Qt::AltModifier);
    QTest::keyClick(W().edtHost, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!W().isVisible(), testwait::kLimitMs);
    // This count proves something only now: the window has closed on Alt+C, so the Alt+T sent
    // before it has been dealt with too.
    QCOMPARE(traces.size(), 1);
  }

  void letterAloneClicksOnAControlWithoutTyping() {
    W().edtHost->setText(QStringLiteral("nowhere.test"));
    QSignalSpy traces(W().btnTrace, &QPushButton::clicked);
    W().chkShowGraph->setFocus();
    // A check box takes no text, so the plain letter acts as the accelerator of the trace button.
    QTest::keyClick(W().chkShowGraph, Qt::Key_T);
    QTRY_COMPARE_WITH_TIMEOUT(traces.size(), 1, testwait::kLimitMs);
    // In the host field the same letter is text: it is added at the end, making "nowhere.testt",
    // and presses nothing.
    QTest::keyClicks(W().edtHost, "t");
    QCOMPARE(W().edtHost->text(), QStringLiteral("nowhere.testt"));
    QCOMPARE(traces.size(), 1);
  }

  void numbersOutsideTheLimitsReachTheRunClamped() {
    fixture_->QuickRuns(W(), 3);
    // No hop answers from the destination, so every worker probes to its end
    // and none is stopped before it has made its echo client.
    fakeicmp::SetDefault(Answer("10.9.0.9", 3, platform::IP_TTL_EXPIRED_TRANSIT));
    W().edtHost->setText(QStringLiteral("dest.test"));
    // Three digits fit the field, but 300 is above its limit of 255, so the number is still too
    // large when Enter starts the run.
    Type(W().edtHops, QStringLiteral("300"));
    QTest::keyClick(W().edtHops, Qt::Key_Return);
    QCOMPARE(Lines(W()).value(1), QStringLiteral("超过最大值 255 次转发"));
    // Two opening lines, one line for each of the 255 hops and the closing line make 258.
    QCOMPARE(Lines(W()).size(), 2 + 255 + 1);
    // Hop 1 is at index 2, so hop 255 is at 2 + 254 = 256. value() gives an empty string past the
    // end, so a short list fails instead of crashing.
    QCOMPARE(Lines(W()).value(2 + 254).left(3), QStringLiteral("255"));
    // The window's echo client and one per hop.
    QCOMPARE(fakeicmp::GetCounters().created, 256);
    QCOMPARE(fakeicmp::GetCounters().closed, 256);
    // The field itself shows the clamped number after the run.
    QCOMPARE(W().edtHops->text(), QStringLiteral("255"));

    W().edtHops->setValue(3);
    // The counters start again, so that the count below belongs to the second run alone; the route
    // has to be scripted after the reset, as in the fixture's constructor.
    fakeicmp::Reset();
    ScriptRoute();
    Type(W().edtPingQueries, QStringLiteral("0"));
    QTest::keyClick(W().edtPingQueries, Qt::Key_Return);
    QCOMPARE(Lines(W()).value(1), QStringLiteral("超过最大值 3 次转发"));
    // 0 queries are raised to the minimum of 1, so three hops send one request each.
    QCOMPARE(fakeicmp::GetCounters().sent, 3);
  }

  void showGraphShowsTheChartUnderTheListAndHidesItAgain() {
    // Taken while the chart is still hidden, this is the height the list has to get back at the
    // end.
    const int panel = W().pnlResults->height();
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    QVERIFY(W().chtLog->isVisible());
    QVERIFY(ChartHandle()->isVisible());
    QCOMPARE(W().chtLog->height(), 112);
    // List, handle and chart together fill the panel exactly.
    QCOMPARE(W().lstLog->height(), panel - 112 - W().splLog->handleWidth());
    QVERIFY(W().lstLog->geometry().bottom() < W().chtLog->geometry().top());
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    QVERIFY(W().chtLog->isHidden());
    QVERIFY(ChartHandle()->isHidden());
    // The layout after hiding may come with a later event, so the height is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(W().lstLog->height(), panel, testwait::kLimitMs);
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    QCOMPARE(W().chtLog->height(), 112);
  }

  void showGraphShowsTheChartFirstAndThenTheSplitter() {
    // Notes the order in which the two change their visibility.
    class Order : public QObject {
     public:
      QObject* chart = nullptr;
      QStringList changes;
      bool eventFilter(QObject* watched, QEvent* event) override {
        // These two events tell that a widget was itself shown or hidden within its parent, which
        // is what the check box does to the chart and the handle.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
          changes << (watched == chart ? "chart" : "splitter");
        // False lets the event go on to the widget, so watching changes nothing.
        return false;
      }
    } order;
    order.chart = W().chtLog;
    W().chtLog->installEventFilter(&order);
    ChartHandle()->installEventFilter(&order);
    // The first click shows the two and the second hides them; the chart has to come first both
    // times.
    for (int click = 0; click < 2; ++click) {
      order.changes.clear();
      QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
      QCOMPARE(order.changes, QStringList({"chart", "splitter"}));
    }
    W().chtLog->removeEventFilter(&order);
    ChartHandle()->removeEventFilter(&order);
  }

  void chartDraggedToThirtyPixelsOrLessCollapses_data() {
    QTest::addColumn<int>("dragTo");
    QTest::addColumn<int>("height");
    QTest::newRow("to 60") << 60 << 60;
    QTest::newRow("to 31") << 31 << 31;
    // 30 is the largest height that collapses and 31 the smallest that stays, so these two rows
    // fix the limit.
    QTest::newRow("to 30") << 30 << 0;
    QTest::newRow("to 10") << 10 << 0;
  }
  void chartDraggedToThirtyPixelsOrLessCollapses() {
    QFETCH(int, dragTo);
    QFETCH(int, height);
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    const int total = W().splLog->height();
    const int handle = W().splLog->indexOf(W().chtLog);
    // MoveHandle() takes the position of the handle's top edge, so the chart's height and the
    // handle's width are taken off the total. In a splitter 200 high with a handle of 5, a chart
    // of 60 needs 135, as 135 + 5 + 60 = 200.
    W().splLog->MoveHandle(handle, total - dragTo - W().splLog->handleWidth());
    // The same index serves the handle and the chart's entry in sizes(), where a collapsed chart
    // counts as 0.
    QCOMPARE(W().splLog->sizes().value(handle), height);
    QVERIFY(W().splLog->sizes().value(0) >= 30);
    // A collapsed chart can be dragged open again.
    W().splLog->MoveHandle(handle, total - 80 - W().splLog->handleWidth());
    QCOMPARE(W().splLog->sizes().value(handle), 80);
  }

  // The list keeps four whole lines: a drag cannot take them, nor can the
  // smallest window, where the chart gives way and later takes its height back.
  void listKeepsFourLines() {
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    const int fourLines = 4 * W().lstLog->LineHeight();
    // Position 5 would leave the list next to nothing, so its own minimum has to stop the handle.
    W().splLog->MoveHandle(W().splLog->indexOf(W().chtLog), 5);
    // The viewport is measured because the list's frame takes part of the widget's height and
    // shows no text.
    QVERIFY(W().lstLog->viewport()->height() >= fourLines);
    // Back to a known height, so that the checks after resizing have a number to compare with.
    W().splLog->MoveHandle(W().splLog->indexOf(W().chtLog), W().splLog->height() - 112 - W().splLog->handleWidth());
    QCOMPARE(W().chtLog->height(), 112);
    W().resize(500, 320);
    QTRY_COMPARE_WITH_TIMEOUT(W().size(), QSize(500, 320), testwait::kLimitMs);
    QVERIFY(W().lstLog->viewport()->height() >= fourLines);
    // The window loses 433 - 320 = 113 pixels, one more than the chart's 112, so the list has to
    // give up some height as well if the chart is not to vanish.
    QVERIFY(W().chtLog->height() > 0);
    QVERIFY(W().chtLog->height() < 112);
    W().resize(500, 433);
    QTRY_COMPARE_WITH_TIMEOUT(W().size(), QSize(500, 433), testwait::kLimitMs);
    QCOMPARE(W().chtLog->height(), 112);
  }

  void chartKeepsItsDraggedHeightWhenHiddenAndShown() {
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    const int handle = W().splLog->indexOf(W().chtLog);
    // 150 differs from the 112 of a chart shown for the first time, so a chart that fell back to
    // that height would be noticed.
    W().splLog->MoveHandle(handle, W().splLog->height() - 150 - W().splLog->handleWidth());
    QCOMPARE(W().splLog->sizes().value(handle), 150);
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    QCOMPARE(W().splLog->sizes().value(handle), 150);
  }

  void shrinkingStopsAtTheMinimumAndGrowthGoesToTheStretchingControls() {
    // The chart has to be visible to have a place that can be compared.
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    // The request is below the minimum in both directions, and each is raised on its own to 500
    // and 320.
    W().resize(100, 100);
    QCOMPARE(W().size(), QSize(500, 320));
    W().resize(500, 433);
    QTRY_COMPARE_WITH_TIMEOUT(W().size(), QSize(500, 433), testwait::kLimitMs);
    struct Place {
      QWidget* widget;
      QRect before;
    };
    // Positions are taken relative to the window, since the list and the chart lie inside other
    // widgets and their own coordinates would hide a move of the parent.
    QList<Place> places;
    for (QWidget* widget : {static_cast<QWidget*>(W().edtHost), static_cast<QWidget*>(W().btnTrace),
                            static_cast<QWidget*>(W().bvlTop), static_cast<QWidget*>(W().bvlMiddle),
                            static_cast<QWidget*>(W().bvlBottom), static_cast<QWidget*>(W().pnlResults),
                            static_cast<QWidget*>(W().lstLog), static_cast<QWidget*>(W().chtLog),
                            static_cast<QWidget*>(W().btnClose), static_cast<QWidget*>(W().lblURL),
                            static_cast<QWidget*>(W().edtHops), static_cast<QWidget*>(W().imgPing)})
      places.append({widget, QRect(widget->mapTo(&W(), QPoint(0, 0)), widget->size())});
    W().resize(700, 533);
    QTRY_COMPARE_WITH_TIMEOUT(W().size(), QSize(700, 533), testwait::kLimitMs);
    auto now = [this](QWidget* widget) { return QRect(widget->mapTo(&W(), QPoint(0, 0)), widget->size()); };
    // (left, top, width, height) changes for a window 200 wider and 100 taller.
    const QList<QRect> changes{
        {0, 0, 200, 0},    // edtHost stretches
        {200, 0, 0, 0},    // btnTrace moves right
        {0, 0, 200, 0},    // bvlTop
        {0, 0, 200, 0},    // bvlMiddle
        {0, 100, 200, 0},  // bvlBottom stretches and moves down
        {0, 0, 200, 100},  // pnlResults grows both ways
        {0, 0, 200, 100},  // lstLog takes the growth of the panel
        {0, 100, 200, 0},  // chtLog keeps its height
        {200, 100, 0, 0},  // btnClose moves with both edges
        {0, 100, 0, 0},    // lblURL moves down
        {0, 0, 0, 0},      // edtHops stays
        {0, 0, 0, 0}};     // imgPing stays
    for (int i = 0; i < places.size(); ++i) {
      const QRect before = places[i].before, after = now(places[i].widget);
      // If the trace button moves 200 to the right and keeps its size, this gives (200, 0, 0, 0).
      const QRect change(after.left() - before.left(), after.top() - before.top(),
                         after.width() - before.width(), after.height() - before.height());
      QVERIFY2(change == changes[i], qPrintable(places[i].widget->objectName()));
    }
  }

  // How the close request comes: 0 the close button while hop 2 is awaited,
  // 1 the window frame then, 2 already waiting when the trace button is
  // pressed, so that the first pump of the start meets it.
  // A close request during a run cancels it: the hop being waited for (hop 2,
  // whose request would never end on its own) is still reported, with no
  // answer yet, and the application ends once the run has. A request before
  // the caption has changed ends the run before its first line.
  void closingDuringARunCancelsItAndEndsTheApplication_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<QStringList>("lines");
    // Hop 2 has no answer, so its times read 0 and the line ends in a blank where the address
    // would be. The closing line is missing because the run was cancelled.
    const QStringList cancelledAtHop2{"正在追踪路由到 dest.test [10.9.0.3]", "超过最大值 5 次转发",
                                      "  1 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.9.0.1",
                                      "  2 最小=   0 ms 最大=   0 ms 平均=   0 ms "};
    QTest::newRow("close button") << 0 << cancelledAtHop2;
    QTest::newRow("window frame") << 1 << cancelledAtHop2;
    // Value 3 sends both requests, the button's and then the frame's, and the outcome has to be
    // the same as for one.
    QTest::newRow("twice") << 3 << cancelledAtHop2;
    QTest::newRow("before the caption changes") << 2 << QStringList();
  }
  void closingDuringARunCancelsItAndEndsTheApplication() {
    QFETCH(int, how);
    QFETCH(QStringList, lines);
    fixture_->QuickRuns(W());
    W().edtHost->setText(QStringLiteral("dest.test"));
    bool visibleAfterRequest = false;
    // This request stays open for good unless it is released, so a run that merely waited for its
    // answers would not end.
    fakeicmp::SetScript(2, {Held(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
    // Once hop 1 is written, hop 2 is being waited for.
    WhenTrue(&W(), [this] { return SomeRequestHeld() && W().lstLog->count() == 3; }, [&] {
      // The list holds three lines at this point: the two opening ones and hop 1.
      if (how == 0 || how == 3) W().btnClose->click();
      if (how == 1 || how == 3) W().windowHandle()->close();
      // Gives a close that was put in the queue the chance to happen, so that a window closing too
      // early would be seen on the next line.
      QCoreApplication::processEvents();
      visibleAfterRequest = W().isVisible() && W().CloseRequested();
    });
    // Bounded: a run that the request did not end is let go after the limit,
    // and the checks below then fail.
    bool letGo = false;
    // The window is the timer's context, so the timer goes with it in cleanup() and cannot write
    // to the local flag later.
    QTimer::singleShot(testwait::kLimitMs, &W(), [&letGo] {
      letGo = true;
      fakeicmp::ReleaseHeld();
    });
    // The run is started from inside the application's loop, because the closing of the last
    // window can end only a loop that is already running.
    QTimer::singleShot(0, &W(), [&] {
      // Queued before the click, the close waits for the next time events are processed, which is
      // inside the start of the run.
      if (how == 2) QMetaObject::invokeMethod(&W(), &QWidget::close, Qt::QueuedConnection);
      W().btnTrace->click();
    });
    // The application's own loop: it ends when the window has closed.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!letGo);
    // With the early close, the run ends before any request is held, so the action above does not
    // run and the flag stays false.
    if (how != 2) QVERIFY(visibleAfterRequest);
    QCOMPARE(Lines(W()), lines);
    QVERIFY(W().Run().StopRequested);
    QCOMPARE(W().btnTrace->text(), QStringLiteral("追踪"));
    QVERIFY(!W().isVisible());
    const fakeicmp::Counters counters = fakeicmp::GetCounters();
    // Even a cancelled run has to close each echo client it made and leave no request behind,
    // including the held one.
    QCOMPARE(counters.closed, counters.created);
    QCOMPARE(counters.inFlight, 0);
  }

  void runWritesHopsInOrderAndFillsTheChart() {
    fixture_->QuickRuns(W());
    // Resolving adds the names in brackets that the table holds for the three addresses.
    W().chkResolveAddress->setChecked(true);
    W().edtHost->setText(QStringLiteral("dest.test"));
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    // The call returns when the run has ended, so the lines can be compared straight away.
    QTest::keyClick(W().edtHost, Qt::Key_Return);
    const QStringList expected{
        "正在追踪路由到 dest.test [10.9.0.3]",
        "超过最大值 5 次转发",
        "  1 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.9.0.1 (gw1.test)",
        "  2 最小=   2 ms 最大=   2 ms 平均=   2 ms 10.9.0.2 (gw2.test)",
        "  3 最小=   3 ms 最大=   3 ms 平均=   3 ms 10.9.0.3 (dest.test)",
        "追踪已完成。"};
    QCOMPARE(Lines(W()), expected);
    // The destination answers at hop 3, so the route stops there although five hops are allowed,
    // and each series has three points.
    for (int s = 0; s < TTraceChart::SeriesCount; ++s) QCOMPARE(W().chtLog->PointCount(s), 3);
    QCOMPARE(W().chtLog->HopLabels(), QStringList({"1", "2", "3"}));
    // Points count from 0, so index 1 is hop 2, whose one answer took 2 ms.
    QCOMPARE(W().chtLog->PointValue(TTraceChart::Maximum, 1), 2.0);
    QCOMPARE(W().lstLog->selectedItems().size(), 0);
  }

  void chartCanBeShownDuringARun() {
    fixture_->QuickRuns(W());
    fakeicmp::SetScript(2, {Held(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
    W().edtHost->setText(QStringLiteral("dest.test"));
    bool shownDuringRun = false;
    WhenTrue(&W(), SomeRequestHeld, [&] {
      QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
      // The caption is read in the same moment, to prove that the run was still going on when the
      // chart appeared.
      shownDuringRun = W().chtLog->isVisible() && W().btnTrace->text() == QStringLiteral("取消");
      fakeicmp::ReleaseHeld();
    });
    W().btnTrace->click();
    QVERIFY(shownDuringRun);
    // Showing the chart in the middle of the run must neither lose hops nor add them twice.
    QCOMPARE(W().chtLog->PointCount(TTraceChart::Maximum), 3);
    QCOMPARE(Lines(W()).back(), QStringLiteral("追踪已完成。"));
  }

  void secondClickDuringARunCancelsAfterTheAwaitedHop() {
    fixture_->QuickRuns(W());
    fakeicmp::SetScript(2, {Held(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
    W().edtHost->setText(QStringLiteral("dest.test"));
    QString captionDuringRun;
    // Once hop 1 is written, hop 2 is being waited for.
    WhenTrue(&W(), [this] { return SomeRequestHeld() && W().lstLog->count() == 3; }, [&] {
      captionDuringRun = W().btnTrace->text();
      // This click comes while the outer one below is still inside its run; it only asks for the
      // end and returns, and the outer click returns when the run has stopped. The held request is
      // left to the fixture's destructor.
      W().btnTrace->click();
    });
    W().btnTrace->click();
    QCOMPARE(captionDuringRun, QStringLiteral("取消"));
    const QStringList lines = Lines(W());
    // Two opening lines, hop 1 and hop 2; a cancelled run writes no closing line.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[2].startsWith("  1 "));
    // Hop 2 is asked to end now: its request in flight, which would never end
    // here, is not waited for, and it reads as a hop without answers.
    QCOMPARE(lines[3], QStringLiteral("  2 最小=   0 ms 最大=   0 ms 平均=   0 ms "));
    QCOMPARE(W().btnTrace->text(), QStringLiteral("追踪"));
    // The hop that was cut short gets its point in the chart as well as its line.
    QCOMPARE(W().chtLog->PointCount(TTraceChart::Average), 2);
  }

  // Esc during a run cancels it as a second press of the trace button does,
  // from whichever control has the focus; idle it does nothing (above).
  void escapeDuringARunCancelsAfterTheAwaitedHop_data() {
    QTest::addColumn<QString>("focus");
    for (const char* name : {"edtHost", "edtHops", "chkResolveAddress", "lstLog", "btnTrace", "btnClose"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }
  void escapeDuringARunCancelsAfterTheAwaitedHop() {
    QFETCH(QString, focus);
    fixture_->QuickRuns(W());
    fakeicmp::SetScript(2, {Held(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
    W().edtHost->setText(QStringLiteral("dest.test"));
    QSignalSpy closes(W().btnClose, &QPushButton::clicked);
    bool focused = false;
    WhenTrue(&W(), [this] { return SomeRequestHeld() && W().lstLog->count() == 3; }, [&] {
      QWidget* target = W().findChild<QWidget*>(focus);
      target->setFocus();
      // Noted here and checked after the run, because a failing QVERIFY inside the lambda would
      // leave only the lambda and not the test.
      focused = QApplication::focusWidget() == target;
      QTest::keyClick(target, Qt::Key_Escape);
      fakeicmp::ReleaseHeld();
    });
    W().btnTrace->click();
    QVERIFY(focused);
    const QStringList lines = Lines(W());
    QCOMPARE(lines.size(), 4);
    // Only the start is compared: unlike in the test above, the request is released right after
    // Esc, so the times of hop 2 are not fixed.
    QVERIFY(lines[3].startsWith("  2 "));
    QCOMPARE(W().btnTrace->text(), QStringLiteral("追踪"));
    QVERIFY(W().Description().cancelled);
    QVERIFY(W().isVisible());
    // Esc must not press the close button, not even when that has the focus.
    QCOMPARE(closes.size(), 0);
  }

  // While the destination is looked up the window answers: Esc ends the run
  // at once, though the name server has not answered (nor ever will).
  void escapeWhileTheDestinationIsLookedUpEndsTheRunAtOnce() {
    // Declared outside the block so that it outlives its installation, which takes the place of
    // the fixture's name table until the block ends.
    fakenames::SilentNameService silent;
    {
      fakenames::ScopedNameService installed(silent);
      fixture_->QuickRuns(W());
      W().edtHost->setText(QStringLiteral("dest.test"));
      bool pressed = false;
      // One open query shows that the look-up has begun and that the run is waiting for it.
      WhenTrue(&W(), [&silent] { return silent.Asking() == 1; }, [&] {
        QTest::keyClick(&W(), Qt::Key_Escape);
        pressed = true;
      });
      W().btnTrace->click();
      QVERIFY(pressed);
      // The query is still open after the run has ended, so the run did not wait for it.
      QCOMPARE(silent.Asking(), 1);
      // The first line gives the destination's address, which was not found yet, so nothing was
      // written.
      QCOMPARE(Lines(W()), QStringList());
      QCOMPARE(W().btnTrace->text(), QStringLiteral("追踪"));
      QVERIFY(W().Description().cancelled);
      // The abandoned look-up still uses this name service, so it is let go and waited for before
      // the service is taken out and destroyed.
      silent.Release();
      QVERIFY(testwait::Eventually([] { return trace::DestinationLookUp::StillRunning() == 0; }));
    }
  }

  // A run longer than the list: its end stays in view line by line, unless
  // the user scrolled up meanwhile, where the view then stays.
  void listFollowsTheRunUnlessScrolledAway_data() {
    QTest::addColumn<bool>("scrollUp");
    QTest::newRow("left alone") << false;
    QTest::newRow("scrolled up during the run") << true;
  }
  void listFollowsTheRunUnlessScrolledAway() {
    QFETCH(bool, scrollUp);
    fixture_->QuickRuns(W(), 30);
    // Every hop without a script of its own now answers as a router, so the destination is not
    // reached and the run goes to its limit of 30 hops.
    fakeicmp::SetDefault(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT));
    fakeicmp::SetScript(20, {Held(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
    W().edtHost->setText(QStringLiteral("dest.test"));
    TListBox* list = W().lstLog;
    // A row counts as shown only if it is wholly in view. bottom() is the row's last pixel, so it
    // has to be less than the viewport's height.
    auto shown = [list](int row) {
      const QRect rect = list->visualItemRect(list->item(row));
      return rect.top() >= 0 && rect.bottom() < list->viewport()->height();
    };
    bool lastShownDuringRun = false;
    // Hops 1 to 19 are written; hop 20 is awaited.
    WhenTrue(&W(), [list] { return SomeRequestHeld() && list->count() == 2 + 19; }, [&] {
      // Lets any pending layout and scrolling take effect before the position is read.
      QCoreApplication::processEvents();
      lastShownDuringRun = shown(list->count() - 1);
      if (scrollUp) list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
      fakeicmp::ReleaseHeld();
    });
    W().btnTrace->click();
    QCoreApplication::processEvents();
    // Two opening lines, 30 hops and the closing line.
    QCOMPARE(list->count(), 2 + 30 + 1);
    QCOMPARE(Lines(W()).back(), QStringLiteral("追踪已完成。"));
    QVERIFY(lastShownDuringRun);
    // The 33 lines do not fit the list, so only one end can be in view: the last line if the list
    // was left alone, the first if the user scrolled up.
    QCOMPARE(shown(list->count() - 1), !scrollUp);
    QCOMPARE(shown(0), scrollUp);
  }

  // The keyboard's line stays in view in the window's list.
  void keyboardSelectionInTheListStaysInView() {
    fixture_->QuickRuns(W(), 30);
    fakeicmp::SetDefault(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT));
    W().edtHost->setText(QStringLiteral("dest.test"));
    W().btnTrace->click();
    TListBox* list = W().lstLog;
    QCOMPARE(list->count(), 33);
    list->setFocus();
    // Home gives a known start at row 0, so twenty presses of Down lead to row 20.
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < 20; ++i) QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 20);
    QVERIFY(list->item(20)->isSelected());
    // The scrolling that follows the selection may still be pending, so events are handled before
    // the row is measured.
    QCoreApplication::processEvents();
    const QRect rect = list->visualItemRect(list->item(20));
    QVERIFY(rect.top() >= 0 && rect.bottom() < list->viewport()->height());
  }

  // A hop line with a long name brings a horizontal scroll bar to the list,
  // whose far end shows the end of the name; short lines need none.
  void longHopLineScrollsSideways() {
    // 150 letters and the nine characters of ".gw2.test" make a name of 159 characters, too wide
    // for the list.
    const std::string longName = std::string(150, 'r') + ".gw2.test";
    fixture_->Names().AddReverse("10.9.0.2", longName);
    fixture_->QuickRuns(W());
    W().edtHost->setText(QStringLiteral("dest.test"));
    W().btnTrace->click();
    QCoreApplication::processEvents();
    // The first run does not resolve addresses, so the long name is in no line yet and no bar is
    // needed.
    QVERIFY(!W().lstLog->horizontalScrollBar()->isVisible());

    W().chkResolveAddress->setChecked(true);
    W().btnTrace->click();
    // Index 3 is hop 2, after the two opening lines and hop 1. This also needs the second run to
    // have started with an emptied list.
    const QString line = Lines(W()).value(3);
    QVERIFY2(line.endsWith(QString::fromStdString(" (" + longName + ")")), qPrintable(line));
    QScrollBar* bar = W().lstLog->horizontalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), testwait::kLimitMs);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    const int width = QFontMetrics(W().lstLog->font()).horizontalAdvance(line);
    QVERIFY2(bar->maximum() + W().lstLog->viewport()->width() >= width,
             qPrintable(QStringLiteral("%1 + %2 < %3").arg(bar->maximum()).arg(W().lstLog->viewport()->width()).arg(width)));
  }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
