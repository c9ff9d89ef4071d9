// The trace button's side of a run: the window's names over the trace core.
// A press of btnTrace starts a run with the window's inputs, or, while the
// caption reads "取消", asks the active run to stop (StopRequested). The run's
// lines go to the results list, its times to the three series, and the
// addresses above the maximum bars come from Series5GetMarkText. The window
// (or a test's record of one) is the TraceView.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/UserText.h"
#include "trace/RunText.h"
#include "trace/TraceRun.h"

// What the trace button needs of its window. Everything is called on the
// window's own thread, except Wake.
class TraceView {
 public:
  virtual ~TraceView() = default;

  // Inputs, read once when a run starts; numbers always within their limits.
  virtual std::string HostText() = 0;
  virtual int Hops() = 0;            // 1..255
  virtual int PingQueries() = 0;     // 1..100
  virtual int ResponseTimeout() = 0; // 0..9999 ms
  virtual int WaitPeriod() = 0;      // 0..10000 ms
  virtual bool ResolveAddress() = 0;
  virtual int AddressFamily() { return AF_UNSPEC; }
  // Who runs each hop's network, when the hop lines are to show it; none
  // (the default) leaves every line as it is. It must stay usable until the
  // run has ended.
  virtual asinfo::AsLookup* NetworkOwners() { return nullptr; }
  // Each query of a hop on a flow of its own, so that a hop behind a router
  // that balances per flow shows every router that answered; off (the
  // default): one flow per trace.
  virtual bool AllPaths() { return false; }
  // What the hops are probed with: echo requests (the default), or UDP or
  // TCP probes to a port.
  virtual ProbeKind Probe() { return {}; }
  // Rounds until the run is cancelled (pause: WaitPeriod; PingQueries is then
  // unused); off (the default): the one-shot run.
  virtual bool RoundsUntilStopped() { return false; }

  // The trace button's caption: "取消" while a run is active.
  virtual std::string TraceCaption() = 0;
  virtual void SetTraceCaption(const std::string& caption) = 0;

  // The results list.
  virtual void ClearLog() = 0;
  virtual void AppendLog(const std::string& line) = 0;

  // The three series: 0 minimum, 1 maximum, 2 average.
  virtual void ClearSeries(int series) = 0;
  virtual void AppendPoint(int series, double value, const std::string& label) = 0;

  // A run in rounds has ended with this report; the closing line comes after.
  virtual void ShowRoundsEnd(const trace::RoundsReport& /*report*/) {}

  // Dispatches every waiting event and returns at once.
  virtual void ProcessMessages() = 0;
  // Blocks until an event is waiting or Wake() is called, then dispatches
  // what is waiting. A Wake() that came before the call makes it return at once.
  virtual void ProcessMessagesOrWait() = 0;
  // Any thread: ends a current or the next ProcessMessagesOrWait().
  virtual void Wake() = 0;
};

class TTraceRun : private trace::TraceEvents, private trace::RunHost {
 public:
  explicit TTraceRun(TraceView& view);

  TTraceRun(const TTraceRun&) = delete;
  TTraceRun& operator=(const TTraceRun&) = delete;

  // The trace button was pressed: starts a run, or requests the cancel of the
  // active one. Returns when the run it started has ended.
  void btnTraceClick();
  // The text above point `valueIndex` of the maximum series.
  std::string Series5GetMarkText(int valueIndex) const;

  // Set by a press during a run (or a close request, RequestStop); cleared
  // when a run starts.
  bool StopRequested = false;
  void RequestStop() {
    StopRequested = true;
    core_.Cancel();
  }
  // Entry i: the address that answered at hop i+1 of the latest run, or empty.
  std::vector<std::string> HopAddresses;
  // The run's echo client while a run is active, else none.
  const TEnhICMP* TraceEcho() const { return core_.EchoClient(); }
  // The settings the latest run started with.
  const trace::Settings& LastSettings() const { return settings_; }
  const trace::Summary& LastSummary() const { return core_.LastSummary(); }
  // A run in rounds as it stands, while it runs (the view asks on its redraw).
  std::optional<trace::RoundsProgress> Rounds() { return core_.Rounds(); }
  // Every line of the run's transcript, in order.
  const std::vector<std::string>& Lines() const { return transcript_.Lines(); }
  // The lines of the run's report: the transcript's, and for a run in rounds
  // its table and path changes before the closing line, as the terminal
  // program writes them.
  std::vector<std::string> ReportLines() const;

  // The captions in the program's own wording; the button shows them in the
  // program's language (Caption).
  static constexpr const char* CaptionCancel = HALVORO_TEXT("TTraceRun", "取消");
  static constexpr const char* CaptionTrace = HALVORO_TEXT("TTraceRun", "追踪");
  static std::string Caption(const char* caption);

 private:
  trace::Settings ReadSettings();

  // trace::TraceEvents
  void Started() override;
  void Resolved(const trace::Destination& destination) override;
  void NotResolved(const std::string& hostText) override;
  void HopDone(const trace::HopReport& hop) override;
  void Ended(const trace::RunEnd& end) override;
  // trace::RunHost
  void Serve() override { view_.ProcessMessages(); }
  void ServeUntilWoken() override { view_.ProcessMessagesOrWait(); }
  void Wake() override { view_.Wake(); }

  TraceView& view_;
  trace::Transcript transcript_;
  trace::TraceRun core_;
  trace::Settings settings_;
  bool started_ = false;
  // A run in rounds: the table's lines, which go before the transcript's line `tableAt_`.
  std::vector<std::string> tableLines_;
  std::size_t tableAt_ = 0;
};
