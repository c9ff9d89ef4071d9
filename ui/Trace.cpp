#include "ui/Trace.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QThread>
#include <algorithm>

// The pictures live in a resource of this library, which a static library
// has to register itself.
static void InitResources() { Q_INIT_RESOURCE(halvoro); }

namespace {

QString FromText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// Shift, Ctrl, Alt and Meta; the keypad flag is not a modifier a user holds.
Qt::KeyboardModifiers HeldModifiers(const QKeyEvent* event) { return event->modifiers() & ~Qt::KeypadModifier; }

}  // namespace

TfrmTrace::TfrmTrace(QWidget* parent) : QWidget(parent), run_(*this) {
  InitResources();
  setupUi(this);
  // What the platform does once a form has been read.
  for (TQuarvelURL* label : findChildren<TQuarvelURL*>()) label->Loaded();
  chtLog->SetMarkTextSource([this](int index) { return run_.Series5GetMarkText(index); });
  chtLog->SetHopDetailsSource([this](int index) { return HopDetails(index); });
  dispatcher_ = QAbstractEventDispatcher::instance(thread());
  for (QPushButton* button : {btnTrace, btnClose}) button->installEventFilter(this);
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { ShowDefaultButtons(); });
}

// The children go after this body; their focus changes must not reach it.
TfrmTrace::~TfrmTrace() { disconnect(focusWatch_); }

std::string TfrmTrace::HostText() { return edtHost->text().toStdString(); }
int TfrmTrace::Hops() { return edtHops->Value(); }
int TfrmTrace::PingQueries() { return edtPingQueries->Value(); }
int TfrmTrace::ResponseTimeout() { return edtResponseTimeout->Value(); }
int TfrmTrace::WaitPeriod() { return edtWaitPeriod->Value(); }
bool TfrmTrace::ResolveAddress() { return chkResolveAddress->isChecked(); }

std::string TfrmTrace::TraceCaption() { return btnTrace->text().toStdString(); }
void TfrmTrace::SetTraceCaption(const std::string& caption) { btnTrace->setText(FromText(caption)); }

void TfrmTrace::ClearLog() { lstLog->clear(); }
void TfrmTrace::AppendLog(const std::string& line) { lstLog->addItem(FromText(line)); }

void TfrmTrace::ClearSeries(int series) { chtLog->ClearSeries(series); }
void TfrmTrace::AppendPoint(int series, double value, const std::string& label) {
  chtLog->AppendPoint(series, value, FromText(label));
}

// What the run learned of the hop behind point `index`: its points and its
// report come in the same order, one per reported hop.
TTraceChart::HopDetails TfrmTrace::HopDetails(int index) const {
  const std::vector<TTraceRun::HopReport>& hops = run_.LastSummary().Hops;
  if (index < 0 || static_cast<std::size_t>(index) >= hops.size()) return {};
  const TTraceRun::HopReport& hop = hops[static_cast<std::size_t>(index)];
  TTraceChart::HopDetails details;
  if (hop.Received > 0) {
    details.Address = hop.HopIP;
    // A name of blanks and control characters only is no name, as in the hop line.
    if (std::any_of(hop.HopName.begin(), hop.HopName.end(), [](char c) { return static_cast<unsigned char>(c) > 32; }))
      details.Name = hop.HopName;
  } else {
    details.Message = hop.HopMessage;
  }
  return details;
}

void TfrmTrace::ProcessMessages() { QCoreApplication::processEvents(); }
void TfrmTrace::ProcessMessagesOrWait() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void TfrmTrace::Wake() {
  if (dispatcher_)
    dispatcher_->wakeUp();
  else
    QCoreApplication::postEvent(this, new QEvent(QEvent::None));
}

void TfrmTrace::btnTraceClick() {
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(clickDepth_);
  run_.btnTraceClick();
  if (clickDepth_ == 1 && closeRequested_) {
    closeRequested_ = false;
    // Back at the message loop's level: the remembered request goes ahead.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}

void TfrmTrace::btnCloseClick() { close(); }

void TfrmTrace::chkShowGraphClick() {
  const bool show = chkShowGraph->isChecked();
  chtLog->setVisible(show);
  if (QSplitterHandle* handle = splLog->handle(splLog->indexOf(chtLog))) handle->setVisible(show);
}

void TfrmTrace::closeEvent(QCloseEvent* event) {
  // A request that comes while a trace is being handled waits for its end;
  // the window stays and keeps working meanwhile.
  if (clickDepth_ > 0) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

bool TfrmTrace::ClickByMnemonic(const QKeyEvent* event) {
  for (QPushButton* button : {btnTrace, btnClose}) {
    if (QKeySequence::mnemonic(button->text()) == QKeySequence(Qt::ALT | event->key())) {
      button->animateClick();
      return true;
    }
  }
  return false;
}

void TfrmTrace::ShowDefaultButtons() {
  const QWidget* focused = focusWidget();
  const bool onButton = focused == btnTrace || focused == btnClose;
  btnTrace->setDefault(!onButton || focused == btnTrace);
  btnClose->setDefault(!onButton || focused == btnClose);
}

bool TfrmTrace::eventFilter(QObject* watched, QEvent* event) {
  // Enter held with Shift, Ctrl or Alt clicks no button, not even the focused one.
  if (event->type() == QEvent::KeyPress && (watched == btnTrace || watched == btnClose)) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (IsEnter(key) && HeldModifiers(key) != Qt::NoModifier) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmTrace::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = HeldModifiers(event);
  if (IsEnter(event) && modifiers == Qt::NoModifier) {
    // A focused button takes Enter itself; from anywhere else it is the trace button's.
    btnTrace->click();
    event->accept();
    return;
  }
  // On a control that takes no typed characters the letter alone does what Alt does.
  if (modifiers == Qt::NoModifier && qobject_cast<QAbstractButton*>(focusWidget()) && ClickByMnemonic(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
