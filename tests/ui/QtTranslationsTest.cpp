// Qt's own dialogs in the window's language: with a Chinese system locale
// (the test runs with LANG, LC_ALL and LANGUAGE set to zh_CN) the window's
// file dialog has Chinese buttons once the translations are installed, and
// English ones before.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QtTest>

#include "tests/WaitLimit.h"
#include "tests/ui/WindowFixture.h"
#include "ui/QtTranslations.h"

using namespace uitest;

namespace {

// The texts of the buttons of the file dialog that "保存报告…" opens, read
// while it is shown; the dialog is then cancelled.
QStringList SaveDialogButtons(TfrmTrace& window) {
  QStringList texts;
  WhenTrue(&window, [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (auto* box = dialog->findChild<QDialogButtonBox*>())
      for (QAbstractButton* button : box->buttons()) texts << button->text();
    dialog->reject();
  });
  window.actSaveReport->setEnabled(true);
  window.actSaveReport->trigger();
  return texts;
}

}  // namespace

class QtTranslationsTest : public QObject {
  Q_OBJECT

 private slots:
  void fileDialogButtonsFollowTheSystemsLanguage() {
    QCOMPARE(QLocale::system().name(), QStringLiteral("zh_CN"));
    WindowFixture fixture;
    TfrmTrace& window = fixture.NewWindow();

    QStringList english = SaveDialogButtons(window);
    english.sort();
    QCOMPARE(english, QStringList({"&Save", "Cancel"}));

    QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
    QStringList chinese = SaveDialogButtons(window);
    chinese.sort();
    QCOMPARE(chinese, QStringList({"保存", "取消"}));
  }
};

QTEST_MAIN(QtTranslationsTest)
#include "QtTranslationsTest.moc"
