// The window in the language its test is started in (Chinese under ctest,
// English under C): the captions, labels, hints and menus in that language,
// Alt+T and Alt+C pressing the two buttons in both, the run's caption and
// lines in the same language, and every label and button of the form whole.
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include "tests/WaitLimit.h"
#include "tests/ui/ScreenChecks.h"
#include "tests/ui/TestLanguage.h"
#include "tests/ui/WindowFixture.h"

using namespace uitest;

namespace {

// Separators have no text of their own and are left out, so an expected list names only the
// entries, in menu order.
QStringList ActionTexts(const QMenu& menu) {
  QStringList texts;
  for (const QAction* action : menu.actions())
    if (!action->isSeparator()) texts << action->text();
  return texts;
}

}  // namespace

// Each test gets a new fixture and window, while the language is chosen once for the whole
// program.
class WindowLanguageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<WindowFixture> fixture_;
  // Borrowed from the fixture, which owns the window, so it is valid only between init() and
  // cleanup().
  TfrmTrace* w_ = nullptr;
  TfrmTrace& W() { return *w_; }

 private slots:
  // Qt Test calls this before the first init(), so the catalogues are in use before any window is
  // built.
  void initTestCase() { UseLanguageOfTest(); }
  void init() {
    fixture_ = std::make_unique<WindowFixture>();
    w_ = &fixture_->NewWindow();
  }
  void cleanup() {
    // The window has to go first: the fixture's destructor resets the helper in its body, and its
    // members would be destroyed only after that.
    fixture_->Drop();
    fixture_.reset();
  }

  void theFormSpeaksTheLanguageAndStaysWhole() {
    const QList<std::pair<QWidget*, QString>> texts{
        {W().lblHost, Said("域名或地址", "Host or address")},
        {W().btnTrace, Said("追踪(&T)", "&Trace")},
        {W().lblOptions, Said("选项", "Options")},
        {W().lblHops, Said("转发次数", "Hops")},
        {W().lblPingQueries, Said("查询次数", "Queries")},
        {W().chkResolveAddress, Said("解析地址", "Resolve")},
        {W().chkRounds, Said("连续追踪", "Rounds")},
        {W().lblTimeout, Said("超时时间", "Timeout")},
        {W().lblWaitPeriod, Said("等待周期", "Wait period")},
        {W().chkShowGraph, Said("显示图表", "Chart")},
        {W().lblResults, Said("结果", "Results")},
        {W().btnClose, Said("关闭(&C)", "&Close")},
    };
    for (const auto& [control, text] : texts) {
      // Labels, buttons and check boxes share no base class with a text() method, so the caption
      // is read as the Qt property they have in common. The "&" of an accelerator is still in it,
      // as in "&Trace".
      const QString shown = control->property("text").toString();
      // The message names the control, as the loop gives a failure no other hint of which pair was
      // wrong.
      QVERIFY2(shown == text, qPrintable(control->objectName() + QStringLiteral(": ") + shown));
    }
    QCOMPARE(W().edtHops->toolTip(), Said("搜索地址的最大转发次数", "Largest number of hops to search for the address"));
    QCOMPARE(W().edtWaitPeriod->toolTip(), Said("每次 ping 之间的等待时间 (毫秒)", "Pause between pings (ms)"));
    QCOMPARE(W().windowTitle(), QStringLiteral("Halvoro"));
    // An empty string is the pass; otherwise the text itself becomes the failure message.
    const QString squeezed = SqueezedControl(W());
    QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed));
  }

  void theMenusSpeakTheLanguage() {
    // Whole lists are compared, so an entry that is added, lost or moved fails as well as one in
    // the wrong language.
    QCOMPARE(ActionTexts(*W().mnuLog),
             InEnglish() ? QStringList({"Copy", "Copy all", "Show network owners (AS)", "All paths", "Probe with",
                                        "Open report…", "Save report…"})
                         : QStringList({"复制", "全部复制", "显示网络归属 (AS)", "所有路径", "探测方式", "打开报告…",
                                        "保存报告…"}));
    QCOMPARE(ActionTexts(*W().mnuProbe), InEnglish() ? QStringList({"ICMP echo", "UDP", "TCP", "Port…"})
                                                     : QStringList({"ICMP 回显", "UDP", "TCP", "端口…"}));
    QCOMPARE(ActionTexts(*W().mnuChart),
             InEnglish() ? QStringList({"Copy chart", "Save chart…"}) : QStringList({"复制图表", "保存图表…"}));
  }

  void altTAndAltCPressTheButtonsAndTheRunSpeaksTheLanguage() {
    // The key sequence comes from the letter after "&", so "追踪(&T)" and "&Trace" both have to give
    // Alt+T.
    QCOMPARE(QKeySequence::mnemonic(W().btnTrace->text()), QKeySequence(Qt::ALT | Qt::Key_T));
    QCOMPARE(QKeySequence::mnemonic(W().btnClose->text()), QKeySequence(Qt::ALT | Qt::Key_C));
    W().edtHost->setText(QStringLiteral("nowhere.test"));
    QSignalSpy traces(W().btnTrace, &QPushButton::clicked);
    QTest::keyClick(W().edtHost, Qt::Key_T, Qt::AltModifier);
    // A button clicks a moment after its accelerator is pressed, so the count is waited for. The
    // click is dispatched from inside this wait, which looks again only when the slots have
    // returned, so the lines can be read at once afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(traces.size(), 1, testwait::kLimitMs);
    QCOMPARE(Lines(W()), QStringList{Said("无法解析地址 nowhere.test", "Unable to resolve address nowhere.test")});
    QCOMPARE(W().btnTrace->text(), Said("追踪", "Trace"));

    // A run, and the caption while hop 2's request is held.
    fixture_->QuickRuns(W(), 3);
    // Hop 2 stays unanswered until ReleaseHeld(), which gives the test a fixed moment in the
    // middle of the run.
    fakeicmp::SetScript(2, {fakeicmp::Held(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
    W().edtHost->setText(QStringLiteral("dest.test"));
    QString captionDuringRun;
    // This has to be set up before the click below, which returns only when the run is over; the
    // run's own pumps dispatch the timer.
    WhenTrue(&W(), [] { return SomeRequestHeld(); }, [&] {
      captionDuringRun = W().btnTrace->text();
      fakeicmp::ReleaseHeld();
    });
    W().btnTrace->click();
    // An empty caption here would mean that the action was not run at all.
    QCOMPARE(captionDuringRun, Said("取消", "Cancel"));
    const QStringList lines = Lines(W());
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.front(), Said("正在追踪路由到 dest.test [10.9.0.3]", "Tracing route to dest.test [10.9.0.3]"));
    QCOMPARE(lines.back(), Said("追踪已完成。", "Trace complete."));

    QTest::keyClick(W().edtHost, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!W().isVisible(), testwait::kLimitMs);
  }
};

QTEST_MAIN(WindowLanguageTest)
#include "WindowLanguageTest.moc"
