// A window of its own for every test, tracing through the scripted ICMP helper
// and a name table: a route of two routers to "dest.test" (10.9.0.3), so that
// no request and no name query leaves the process.
#pragma once

#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"
#include "ui/Trace.h"
#include "tests/WaitLimit.h"
#include "trace/DestinationLookUp.h"

namespace uitest {

inline constexpr const char* kDestination = "10.9.0.3";

// A reply after `delayMs`; held requests come from fakeicmp::Held.
inline fakeicmp::Outcome Answer(const char* from, std::uint32_t rtt, std::uint32_t status,
                                std::uint32_t delayMs = 0) {
  fakeicmp::Outcome o = fakeicmp::Reply(from, rtt, status);
  o.delayMs = delayMs;
  return o;
}

// Hop 1 answers last, hop 3 (the destination) first: the report still comes
// in hop order.
inline void ScriptRoute() {
  fakeicmp::SetScript(1, {Answer("10.9.0.1", 1, platform::IP_TTL_EXPIRED_TRANSIT, 60)});
  fakeicmp::SetScript(2, {Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT, 20)});
  fakeicmp::SetDefault(Answer(kDestination, 3, platform::IP_SUCCESS));
}

inline void ScriptNames(fakenames::TableNameService& names) {
  names.AddForward("dest.test", "dest.test", kDestination);
  names.AddReverse(kDestination, "dest.test");
  names.AddReverse("10.9.0.1", "gw1.test");
  names.AddReverse("10.9.0.2", "gw2.test");
}

// Runs `action` once, from whatever pump first finds `condition` true: a
// way to act in the middle of a run, whose pumps dispatch timers.
inline void WhenTrue(QObject* context, std::function<bool()> condition, std::function<void()> action) {
  auto* timer = new QTimer(context);
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, context, [timer, condition, action] {
    if (!condition()) return;
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start();
}

inline bool SomeRequestHeld() { return fakeicmp::GetCounters().held > 0; }

inline QStringList Lines(const TfrmTrace& window) {
  QStringList lines;
  for (int i = 0; i < window.lstLog->count(); ++i) lines << window.lstLog->item(i)->text();
  return lines;
}

class WindowFixture {
 public:
  WindowFixture() {
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
    ScriptNames(names_);
    ScriptRoute();
  }
  ~WindowFixture() {
    fakeicmp::ReleaseHeld();
    fakeicmp::Reset();
    // A look-up a run gave up may still be asking the table.
    if (!testwait::Eventually([] { return trace::DestinationLookUp::StillRunning() == 0; }))
      qWarning("a look-up of a destination still runs");
  }

  // A fresh window, shown and active, with quick settings for the runs.
  TfrmTrace& NewWindow() {
    window_ = std::make_unique<TfrmTrace>();
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get(), testwait::kLimitMs)) qWarning("window not active");
    return *window_;
  }
  void QuickRuns(TfrmTrace& w, int hops = 5) {
    w.edtHops->setValue(hops);
    w.edtPingQueries->setValue(1);
    w.edtWaitPeriod->setValue(0);
    w.edtResponseTimeout->setValue(500);
  }
  void Drop() { window_.reset(); }
  fakenames::TableNameService& Names() { return names_; }

 private:
  fakenames::TableNameService names_;
  fakenames::ScopedNameService scoped_{names_};
  std::unique_ptr<TfrmTrace> window_;
};

}  // namespace uitest
