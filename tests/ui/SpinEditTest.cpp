// The spin edit alone: what typing takes and refuses, how a text reads as a
// value, and where an out-of-limit number is brought back into the limits.
#include <QLineEdit>
#include <QtTest>

#include "ui/SpinEdit.h"
#include "tests/WaitLimit.h"

// Exercises the spin edit at two levels: its static text reading on bare strings, and a live
// widget driven by simulated keys. The widget tests build a fresh Field, whose start value is
// selected so that the first key replaces it, then compare the text on display with the value read
// from it. The two may differ while the user types, and most cases here turn on that gap. Limits
// are applied to the text on Return, on a step or when focus leaves.
class SpinEditTest : public QObject {
  Q_OBJECT

 private:
  struct Field {
    QWidget window;
    TSpinEdit* edit;
    QLineEdit* other;
    int beeps = 0;
    bool active = false;
    // Range goes in before the value, so the start value is judged against the test's own limits.
    // Both children belong to the window, which deletes them. The wait's outcome is only stored; a
    // test that depends on real focus changes must check it itself.
    Field(int minimum, int maximum, int value) {
      edit = new TSpinEdit(&window);
      edit->setRange(minimum, maximum);
      edit->setValue(value);
      edit->SetBeeper([this] { ++beeps; });
      other = new QLineEdit(&window);
      other->move(0, 40);
      window.show();
      window.activateWindow();
      active = QTest::qWaitForWindowActive(&window, testwait::kLimitMs);
      edit->setFocus();
      edit->selectAll();
    }
    // Reads the inner line edit, that is the characters as they stand, not the number made of
    // them.
    QString Text() const { return edit->findChild<QLineEdit*>()->text(); }
  };

 private slots:
  void readsTextAsValueWithinLimits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("inside") << "42" << 42;
    QTest::newRow("plus sign") << "+12" << 12;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("above the upper limit") << "300" << 255;
    // Twenty digits overflow even 64 bits, yet must read as the upper limit and not, like a text
    // that is no number, as the minimum.
    QTest::newRow("far above") << "99999999999999999999" << 255;
    QTest::newRow("below the lower limit") << "0" << 1;
    QTest::newRow("negative") << "-5" << 1;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("sign alone") << "-" << 1;
    QTest::newRow("decimal") << "12.5" << 1;
    QTest::newRow("sign inside") << "1-2" << 1;
  }
  void readsTextAsValueWithinLimits() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(TSpinEdit::Interpret(text, 1, 255), value);
  }

  void typingTakesDigitsSignsAndSeparatorAndBeepsAtOthers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QLocale>("locale");
    const QLocale point(QLocale::English, QLocale::UnitedStates);
    const QLocale comma(QLocale::German, QLocale::Germany);
    QTest::newRow("digits") << "123" << "123" << 0 << point;
    QTest::newRow("signs and separator") << "+-." << "+-." << 0 << point;
    QTest::newRow("letter") << "1a2" << "12" << 1 << point;
    QTest::newRow("blank and comma") << "4 ,5" << "45" << 2 << point;
    QTest::newRow("comma where it separates") << "4,5" << "4,5" << 0 << comma;
    QTest::newRow("point where the comma separates") << "4.5" << "45" << 1 << comma;
  }
  void typingTakesDigitsSignsAndSeparatorAndBeepsAtOthers() {
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(int, beeps);
    QFETCH(QLocale, locale);
    // The default locale is process-wide, so it is set before the widget is made and put back
    // before the comparisons: a failing QCOMPARE returns at once and would leave it changed for
    // later tests.
    const QLocale before;
    QLocale::setDefault(locale);
    Field field(0, 10000, 250);
    QTest::keyClicks(field.edit, typed);
    QLocale::setDefault(before);
    QCOMPARE(field.Text(), text);
    QCOMPARE(field.beeps, beeps);
  }

  void typedNumberOutsideLimitsStaysUntilFocusLeavesButReadsClamped() {
    Field field(1, 255, 30);
    QVERIFY(field.active);
    QTest::keyClicks(field.edit, "300");
    QCOMPARE(field.Text(), QString("300"));
    QCOMPARE(field.edit->Value(), 255);
    QCOMPARE(field.edit->value(), 255);
    // Leaving the field is what rewrites the text, from 300 to 255.
    field.other->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(field.other->hasFocus(), testwait::kLimitMs);
    QCOMPARE(field.Text(), QString("255"));
  }

  void enterBringsTypedNumberIntoLimits() {
    Field field(1, 100, 10);
    QTest::keyClicks(field.edit, "0");
    QTest::keyClick(field.edit, Qt::Key_Return);
    QCOMPARE(field.Text(), QString("1"));
    QCOMPARE(field.edit->Value(), 1);
  }

  // The typed number is clamped first and stepped afterwards: 300 becomes 255, so down gives 254
  // and up stays at 255; 0 becomes 1, so up gives 2.
  void steppingStartsFromTheNearerLimit_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("up from above") << "300" << int(Qt::Key_Up) << "255";
    QTest::newRow("down from above") << "300" << int(Qt::Key_Down) << "254";
    QTest::newRow("down from below") << "0" << int(Qt::Key_Down) << "1";
    QTest::newRow("up from below") << "0" << int(Qt::Key_Up) << "2";
    QTest::newRow("up inside") << "30" << int(Qt::Key_Up) << "31";
  }
  void steppingStartsFromTheNearerLimit() {
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, text);
    Field field(1, 255, 30);
    QTest::keyClicks(field.edit, typed);
    QTest::keyClick(field.edit, Qt::Key(key));
    QCOMPARE(field.Text(), text);
  }

  void textThatIsNoWholeNumberReadsAsMinimum() {
    Field field(0, 9999, 3000);
    QTest::keyClicks(field.edit, "2.5");
    QCOMPARE(field.edit->Value(), 0);
    // An emptied field stays empty on display while its value reads 0.
    field.edit->selectAll();
    QTest::keyClick(field.edit, Qt::Key_Backspace);
    QCOMPARE(field.Text(), QString());
    QCOMPARE(field.edit->Value(), 0);
  }
};

QTEST_MAIN(SpinEditTest)
#include "SpinEditTest.moc"
