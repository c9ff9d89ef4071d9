// What "打开报告…" is given that is no report, on the offscreen platform: a
// device that never ends, a FIFO with no writer and one fed without end, a
// file larger than any report. Each is refused with its reason at once: the
// window neither waits on the file nor reads it, stays small and answers
// (the refusal's message box is answered from the window's own loop). And a
// document that is parsed and then refused gives its memory back.
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "report/ReportReader.h"
#include "tests/ui/WindowFixture.h"

using namespace uitest;

namespace {

// The pages the process holds, in MiB.
double ResidentMiB() {
  long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Ends the test process when it holds more than `limitMiB` more than when
// this began: a reader that reads without end must fail the test, not take
// the machine's memory.
class MemoryGuard {
 public:
  explicit MemoryGuard(double limitMiB) : limit_(ResidentMiB() + limitMiB), watcher_([this] { Watch(); }) {}
  ~MemoryGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    watcher_.join();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; })) {
      if (ResidentMiB() > limit_) {
        std::fprintf(stderr, "the window took more than %.0f MiB opening a file\n", limit_);
        std::_Exit(1);
      }
    }
  }
  const double limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread watcher_;
};

// Runs `act` on the next message box once it is shown, from the nested loop
// that shows it.
void OnMessageBox(QObject* context, std::function<void(QMessageBox*)> act) {
  WhenTrue(context, [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
           [act] { act(qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); });
}

}  // namespace

class OpenReportTest : public QObject {
  Q_OBJECT

  std::unique_ptr<WindowFixture> fixture_;
  TfrmTrace* w_ = nullptr;
  std::unique_ptr<QTemporaryDir> folder_;

  QString Path(const QString& name) const { return folder_->filePath(name); }

  // Opens `path` and gives the message box's text ("" when none was shown).
  QString Refusal(const QString& path) {
    QString message;
    OnMessageBox(w_, [&](QMessageBox* box) {
      message = box->text();
      box->accept();
    });
    const bool opened = w_->OpenReport(path);
    return opened ? QStringLiteral("opened") : message;
  }

 private slots:
  void init() {
    fixture_ = std::make_unique<WindowFixture>();
    w_ = &fixture_->NewWindow();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
  }
  void cleanup() {
    fixture_.reset();
    folder_.reset();
  }

  void whatIsNoReportIsRefusedAtOnceWithoutReadingIt() {
    const QString fifo = Path("fifo.json"), fed = Path("fed.json");
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(mkfifo(QFile::encodeName(fed).constData(), 0600) == 0);
    // `yes` waits in its open of the FIFO until a reader comes, then writes without end.
    QProcess yes;
    yes.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec yes > \"$0\""), fed});
    // Larger than a report by their size alone (holes, no disk): one beyond
    // the reader's limit, one far beyond it.
    for (const auto& [name, size] : {std::pair{QStringLiteral("big.json"), qint64(report::kMaxJsonReportBytes) + 1},
                                     std::pair{QStringLiteral("huge.json"), qint64(70) * 1024 * 1024}}) {
      QFile file(Path(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(file.resize(size));
    }
    QVERIFY(QFile::link(Path("huge.json"), Path("link-to-huge.json")));
    QVERIFY(QFile::link(fifo, Path("link-to-fifo.json")));
    const QString notAFile = QStringLiteral("这不是普通文件");
    const QString tooLarge = QStringLiteral("文件过大 (报告至多 32 MB)");
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("/dev/zero"), notAFile},
        {fifo, notAFile},
        {fed, notAFile},
        {Path("link-to-fifo.json"), notAFile},
        {folder_->path(), notAFile},
        {Path("big.json"), tooLarge},
        {Path("huge.json"), tooLarge},
        {Path("link-to-huge.json"), tooLarge},
    };
    w_->edtHost->setText(QStringLiteral("dest.test"));
    const QStringList before = Lines(*w_);
    MemoryGuard guard(512);
    for (const auto& [path, reason] : cases) {
      const double residentBefore = ResidentMiB();
      QElapsedTimer took;
      took.start();
      const QString message = Refusal(path);
      qInfo("%s: refused in %lld ms, %+.1f MiB", qPrintable(path), static_cast<long long>(took.elapsed()),
            ResidentMiB() - residentBefore);
      QCOMPARE(message, QStringLiteral("无法打开 ") + path + "\n" + reason);
      QVERIFY2(ResidentMiB() - residentBefore < 16, qPrintable(path));
      QCOMPARE(Lines(*w_), before);
      QVERIFY(!w_->ShownReport());
    }
    // The window still takes what is typed.
    QTest::keyClicks(w_->edtHost, QStringLiteral(".lab"));
    QCOMPARE(w_->edtHost->text(), QStringLiteral("dest.test.lab"));
    yes.kill();
    yes.waitForFinished();
  }

  // A document that is parsed whole and only then refused (here for its
  // first missing member) leaves the window as large as it was.
  void aDocumentRefusedAfterParsingGivesItsMemoryBack() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' allocators keep what is freed");
#endif
    // Close to the most values a report may have, in small objects.
    QByteArray document = R"({"format": "halvoro-trace", "version": 1, "hops": [)";
    const std::size_t objects = report::kMaxJsonValues / 5 - 10;
    for (std::size_t i = 0; i < objects; ++i) document += R"({"hop": 1, "sent": 3, "received": 3, "lost": 0},)";
    document += R"({}]})";
    {
      QFile file(Path("many.json"));
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(document), document.size());
    }
    document.clear();
    document.squeeze();
    const double residentBefore = ResidentMiB();
    const QString message = Refusal(Path("many.json"));
    const double grown = ResidentMiB() - residentBefore;
    qInfo("a refused document of %lld bytes: %+.1f MiB after the refusal", QFileInfo(Path("many.json")).size(), grown);
    QCOMPARE(message, QStringLiteral("无法打开 ") + Path("many.json") + QStringLiteral("\n报告已损坏 (缺少 \"host\")"));
    QVERIFY2(grown < 16, qPrintable(QString::number(grown)));
  }
};

QTEST_MAIN(OpenReportTest)
#include "OpenReportTest.moc"
