// The trace run: everything between a press of the trace button and the moment
// it is ready again. It resolves the destination, starts one hop worker per TTL
// at once, and reports the workers strictly in hop order: one line per hop and
// one point per hop in each of three series. It knows nothing of widgets; the
// front end (the window, or the terminal program) implements TraceView.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probe/AsLookup.h"
#include "probe/EnhIcmp.h"

class TEnhTrace;

// What the run needs of its front end. Everything is called on the front end's
// own thread, except Wake.
class TraceView {
 public:
  virtual ~TraceView() = default;

  // Inputs, each read as the run needs it; numbers always within their limits.
  virtual std::string HostText() = 0;
  virtual int Hops() = 0;            // 1..255
  virtual int PingQueries() = 0;     // 1..100
  virtual int ResponseTimeout() = 0; // 0..9999 ms
  virtual int WaitPeriod() = 0;      // 0..10000 ms
  virtual bool ResolveAddress() = 0;
  // The family the host text may resolve to: AF_UNSPEC (IPv4, or IPv6 for an
  // IPv6 address and a name without IPv4 address), AF_INET or AF_INET6.
  virtual int AddressFamily() { return AF_UNSPEC; }

  // The trace button's caption: "取消" while a run is active.
  virtual std::string TraceCaption() = 0;
  virtual void SetTraceCaption(const std::string& caption) = 0;

  // The results list.
  virtual void ClearLog() = 0;
  virtual void AppendLog(const std::string& line) = 0;

  // The three series: 0 minimum, 1 maximum, 2 average.
  virtual void ClearSeries(int series) = 0;
  virtual void AppendPoint(int series, double value, const std::string& label) = 0;

  // Dispatches every waiting event and returns at once.
  virtual void ProcessMessages() = 0;
  // Blocks until an event is waiting or Wake() is called, then dispatches
  // what is waiting. A Wake() that came before the call makes it return at once.
  virtual void ProcessMessagesOrWait() = 0;
  // Any thread: ends a current or the next ProcessMessagesOrWait().
  virtual void Wake() = 0;

  // Who runs each hop's network, when the hop lines are to show it; none
  // (the default) leaves every line as it is. Read once per run, after the
  // header lines; it must stay usable until the run has ended.
  virtual asinfo::AsLookup* NetworkOwners() { return nullptr; }
};

class TTraceRun {
 public:
  explicit TTraceRun(TraceView& view);
  ~TTraceRun();

  TTraceRun(const TTraceRun&) = delete;
  TTraceRun& operator=(const TTraceRun&) = delete;

  // The trace button was pressed: starts a run, or requests the cancel of the
  // active one. Returns when the run it started has ended.
  void btnTraceClick();
  // The text above point `valueIndex` of the maximum series.
  std::string Series5GetMarkText(int valueIndex) const;

  bool StopRequested = false;
  std::unique_ptr<TEnhICMP> TraceEcho;
  std::vector<std::string> HopAddresses;

  // What the run learned, for front ends that report more than the lines.
  struct HopReport {
    int Hop = 0;
    std::uint16_t Sent = 0, Received = 0, Lost = 0;
    std::uint32_t MinTime = 0, MaxTime = 0, AvgTime = 0;
    // HopMessage: for a hop without answers what its line shows after the
    // times, the reason it could not be probed included.
    std::string HopIP, HopName, HopMessage;
    // The hop could not be probed for a reason of this machine (no echo
    // client, say); HopMessage then says why.
    bool Failed = false;
    // Who runs the hop's network, when the run asked and the hop answered.
    std::optional<asinfo::AsAnswer> As;
  };
  struct Summary {
    // Every line written to the results list, in order.
    std::vector<std::string> Lines;
    bool Resolved = false;
    std::string HostName, HostIP;
    std::vector<HopReport> Hops;
    bool NetworkOwners = false;  // the run asked who runs each hop's network
    bool ReachedDestination = false;
    bool Completed = false;  // the closing line was written
    bool Failed = false;     // echo client not created, or an error line
    std::string ErrorText;
  };
  const Summary& LastSummary() const { return summary_; }
  // Called on the run's thread each time the summary has grown: the
  // destination resolved, a hop reported, the run ended. For front ends that
  // keep a copy of what is known so far (null: nobody).
  using SummaryObserver = std::function<void(const Summary&)>;
  void SetSummaryObserver(SummaryObserver observer) { summaryObserver_ = std::move(observer); }

  static constexpr const char* CaptionCancel = "取消";
  static constexpr const char* CaptionTrace = "追踪";

 private:
  void RunTrace(const std::string& hostText);
  void WaitForHop(TEnhTrace& worker);
  asinfo::AsAnswer WaitForOwner(asinfo::AsLookup& owners, const std::string& address);
  void LogLine(const std::string& text);
  static std::string HopLine(int hop, const TEnhTrace& worker);
  void PublishSummary();

  TraceView& view_;
  Summary summary_;
  SummaryObserver summaryObserver_;
};
