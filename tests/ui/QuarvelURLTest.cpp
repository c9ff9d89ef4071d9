// The link label alone: its colours under the pointer and after clicks, its
// URL and caption, and what a click hands to the desktop.
#include <QtTest>

#include "ui/QuarvelURL.h"
#include "tests/WaitLimit.h"

namespace {

// The four colours differ so that a failed comparison shows where the colour came from: blue is
// the form's font colour, red the highlight, purple the visited colour and green one assigned in
// mid-test. Red and purple are also what a newly constructed label is expected to hold.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kPurple(0x80, 0, 0x80);
const QColor kGreen(0, 128, 0);

// A label as a form leaves it: blue, loaded, with the desktop's open and
// beep recorded instead of done.
struct Link {
  TQuarvelURL label;
  QList<QUrl> opened;
  int beeps = 0;
  bool desktopTakes = true;
  // Declared after the label because members are built in order and destroyed in reverse: the spy
  // connects to a finished label and goes before it.
  QSignalSpy clicks{&label, &TQuarvelURL::clicked};

  explicit Link(const QString& url = QStringLiteral("https://example.org/x"), bool useVisited = true) {
    label.setText(QStringLiteral("Quarvel Software"));
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, kBlue);
    label.setPalette(palette);
    label.setHighlightColor(kRed);
    label.setURL(url);
    label.setUseVisitedColor(useVisited);
    label.setVisitedColor(kPurple);
    // Reads desktopTakes at each click, so a test may change it after construction. The lambda
    // holds this, so a Link has to stay where it was built.
    label.SetOpener([this](const QUrl& u) {
      opened.append(u);
      return desktopTakes;
    });
    label.SetBeeper([this] { ++beeps; });
    // Comes last, once the form's colours are set, so that the first hover captures blue.
    label.Loaded();
  }
};

// sendEvent delivers before it returns, so the colour can be compared at once, without a shown
// window or a real pointer.
void Enter(TQuarvelURL& label) {
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&label, &event);
}
void Leave(TQuarvelURL& label) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(&label, &event);
}

}  // namespace

// Each test builds its own label, so no colour, URL or count carries over from one to the next.
class QuarvelURLTest : public QObject {
  Q_OBJECT

 private slots:
  void constructionSetsColoursAndPointerButNoUnderline() {
    TQuarvelURL label;
    QCOMPARE(label.HighlightColor(), kRed);
    QCOMPARE(label.VisitedColor(), kPurple);
    QVERIFY(label.UseVisitedColor());
    QVERIFY(label.URL().isEmpty());
    QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!label.font().underline());
  }

  void loadingUnderlinesAndForgetsTheCapturedColour() {
    TQuarvelURL label;
    // Bold is set first to show that loading adds the underline to the font in use instead of
    // replacing it.
    QFont bold = label.font();
    bold.setBold(true);
    label.setFont(bold);
    // Hovering before Loaded gives the label a captured colour to forget.
    Enter(label);
    QVERIFY(label.HoldsRestoreColor());
    label.Loaded();
    QVERIFY(label.font().underline());
    QVERIFY(label.font().bold());
    QVERIFY(!label.HoldsRestoreColor());
    QCOMPARE(label.RestoreColor().rgba(), TQuarvelURL::NothingCaptured);
  }

  // Each step: 'e' the pointer enters, 'l' it leaves, 'c' a click; then the
  // font colour expected after that step.
  void coloursFollowPointerAndClicks_data() {
    QTest::addColumn<bool>("useVisited");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<QColor>>("colours");
    QTest::newRow("visited off: hover and back")
        << false << "eclel" << QList<QColor>{kRed, kRed, kBlue, kRed, kBlue};
    // The click at step 2 changes only the colour to go back to: the label stays red under the
    // pointer, and purple shows at step 3.
    QTest::newRow("visited on: click keeps the highlight until leaving")
        << true << "eclel" << QList<QColor>{kRed, kRed, kPurple, kRed, kPurple};
    // Without a hover the click leaves the label blue; purple appears only after the pointer has
    // entered and left.
    QTest::newRow("visited on: click without hover")
        << true << "cel" << QList<QColor>{kBlue, kRed, kPurple};
  }
  void coloursFollowPointerAndClicks() {
    QFETCH(bool, useVisited);
    QFETCH(QString, steps);
    QFETCH(QList<QColor>, colours);
    Link link(QStringLiteral("https://example.org/x"), useVisited);
    for (int i = 0; i < steps.size(); ++i) {
      switch (steps[i].toLatin1()) {
        case 'e': Enter(link.label); break;
        case 'l': Leave(link.label); break;
        case 'c': link.label.Click(); break;
      }
      // Compared after every step, so a row needs as many colours as it has letters.
      QCOMPARE(link.label.FontColor(), colours[i]);
    }
  }

  void noHighlightColourStoresTheFontColour() {
    Link link;
    // An invalid QColor stands for no colour; the font's current blue is stored in its place, so
    // hovering changes nothing visible.
    link.label.setHighlightColor(QColor());
    QCOMPARE(link.label.HighlightColor(), kBlue);
    Enter(link.label);
    QCOMPARE(link.label.FontColor(), kBlue);
    link.label.setVisitedColor(QColor());
    QCOMPARE(link.label.VisitedColor(), kBlue);
  }

  // Leaving restores the colour but keeps the capture, so a green set through the palette is
  // overwritten by the old blue at the next leave.
  void assigningAColourCapturesAfresh() {
    Link link;
    Enter(link.label);
    Leave(link.label);
    QPalette palette = link.label.palette();
    palette.setColor(QPalette::WindowText, kGreen);
    link.label.setPalette(palette);
    // The captured blue still comes back ...
    Enter(link.label);
    Leave(link.label);
    QCOMPARE(link.label.FontColor(), kBlue);
    // The last leave put blue back, so green has to be set again before the assignment.
    link.label.setPalette(palette);
    // ... until a colour is assigned.
    link.label.setHighlightColor(kRed);
    Enter(link.label);
    Leave(link.label);
    QCOMPARE(link.label.FontColor(), kGreen);
  }

  // The label is red when the new highlight arrives; taking the shown colour as the one to restore
  // would leave it red instead of blue.
  void colourAssignedWhileHoveringRestoresTheColourFromBefore() {
    Link link;
    Enter(link.label);
    link.label.setHighlightColor(kGreen);
    Leave(link.label);
    QCOMPARE(link.label.FontColor(), kBlue);
  }

  void urlFillsOnlyAnEmptyCaption() {
    TQuarvelURL empty;
    empty.setURL(QStringLiteral("https://example.org/"));
    QCOMPARE(empty.text(), QStringLiteral("https://example.org/"));
    TQuarvelURL named;
    named.setText(QStringLiteral("Quarvel Software"));
    named.setURL(QStringLiteral("https://example.org/"));
    QCOMPARE(named.text(), QStringLiteral("Quarvel Software"));
    QCOMPARE(named.URL(), QStringLiteral("https://example.org/"));
  }

  void clickHandsTheUrlToTheDesktop_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("desktopTakes");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("beeps");
    QTest::newRow("taken") << "https://example.org/page" << true << 1 << 0;
    QTest::newRow("plain http") << "http://example.org/" << true << 1 << 0;
    // The opener is called and returns false, which gives the one beep.
    QTest::newRow("refused by the desktop") << "https://example.org/page" << false << 1 << 1;
    // An empty URL is passed over silently, while the rows below beep without reaching the opener,
    // although it would accept.
    QTest::newRow("empty") << "" << true << 0 << 0;
    QTest::newRow("file scheme") << "file:///etc/passwd" << true << 0 << 1;
    QTest::newRow("script scheme") << "javascript:alert(1)" << true << 0 << 1;
    QTest::newRow("no host") << "https://" << true << 0 << 1;
  }
  void clickHandsTheUrlToTheDesktop() {
    QFETCH(QString, url);
    QFETCH(bool, desktopTakes);
    QFETCH(int, opens);
    QFETCH(int, beeps);
    Link link(url);
    link.desktopTakes = desktopTakes;
    link.label.Click();
    QCOMPARE(link.opened.size(), opens);
    if (opens) QCOMPARE(link.opened.front(), QUrl(url));
    QCOMPARE(link.beeps, beeps);
    // The click event and the visited colour follow in every case.
    QCOMPARE(link.clicks.size(), 1);
    // Checks RestoreColor, not FontColor: with no hover the font is still blue after the click.
    QCOMPARE(link.label.RestoreColor(), kPurple);
  }

  void longUrlIsCutAfter1023Characters() {
    const QString base = QStringLiteral("https://example.org/");
    // 20 characters of base and 1980 letters make 2000, well past the limit.
    const QString url = base + QString(2000 - base.size(), QLatin1Char('a'));
    Link link(url);
    link.label.Click();
    QCOMPARE(link.opened.size(), 1);
    QCOMPARE(link.opened.front().toString().size(), TQuarvelURL::MaxURLLength);
    QCOMPARE(link.opened.front().toString(), url.left(TQuarvelURL::MaxURLLength));
  }

  void leftButtonReleasedOverTheLabelClicks() {
    Link link;
    link.label.resize(120, 20);
    link.label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&link.label, testwait::kLimitMs));
    QTest::mouseClick(&link.label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(&link.label, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mousePress(&link.label, Qt::LeftButton, {}, QPoint(5, 5));
    // x = 500 lies outside the 120-wide label, so this release must not count; nor may the right
    // button, which leaves one click of three.
    QTest::mouseRelease(&link.label, Qt::LeftButton, {}, QPoint(500, 5));
    QCOMPARE(link.opened.size(), 1);
    QCOMPARE(link.clicks.size(), 1);
  }
};

QTEST_MAIN(QuarvelURLTest)
#include "QuarvelURLTest.moc"
