// The trace run: resolves the destination, starts one hop worker per TTL at
// once, and reports the workers strictly in hop order until the hop that
// answered from the destination, the last hop, or the next hop after a
// cancel. Or, with rounds asked, every worker probes its hop once a round
// until the rounds are done or the run is cancelled, and the run gathers the
// statistics of the rounds (workers past the destination's hop stop once it is
// known). One-shot, the workers past the lowest hop the destination answered
// at are ended at once: the report never reaches them. It knows no front end: it takes a settings value, is cancelled
// through a call, tells its events to the front end and hands the front
// end's thread back while it waits (RunHost).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "probe/EnhIcmp.h"
#include "probe/EnhTrace.h"
#include "trace/Settings.h"
#include "trace/Summary.h"
#include "trace/TraceEvents.h"

namespace trace {

class TraceRun {
 public:
  TraceRun(RunHost& host, TraceEvents& events);
  ~TraceRun();

  TraceRun(const TraceRun&) = delete;
  TraceRun& operator=(const TraceRun&) = delete;

  // One whole run; returns when it has ended and Ended has been told. A cancel
  // requested before the call (and not cleared) ends it before anything is
  // asked or sent.
  void Run(const Settings& settings);
  // Asks the active run to end: the hop being waited for is asked to finish
  // now and is still reported with what it has; no later hop is. Stays
  // requested until ClearCancel.
  void Cancel() { cancelRequested_ = true; }
  void ClearCancel() { cancelRequested_ = false; }
  bool CancelRequested() const { return cancelRequested_; }

  // A run in rounds as it stands, with every outcome its workers told so far
  // taken in; none outside a run in rounds. On the run's thread, while the run
  // serves its host: each front end asks on its own clock (the window at its
  // redraw, the terminal at its frame), and the run never says when to draw.
  std::optional<RoundsProgress> Rounds();

  const Summary& LastSummary() const { return summary_; }
  // The run's own echo client, while a run is active (none otherwise).
  const TEnhICMP* EchoClient() const { return echo_.get(); }

 private:
  using Workers = std::vector<std::unique_ptr<TEnhTrace>>;

  bool Resolve(const Settings& settings);
  void StartOwners(const Settings& settings);
  void StartWorkers(const Settings& settings, Workers& workers);
  void ReportHops(const Settings& settings, const Workers& workers);
  void ReportRounds(const Settings& settings, const Workers& workers);
  // Outcomes from the workers' threads, taken in turn by the run's.
  struct HopOutcome {
    int hop = 0;
    TEnhTrace::RoundOutcome outcome;
  };
  void TakeOutcome(int hop, const TEnhTrace::RoundOutcome& outcome);
  // Moves the owners whose look-up has ended from `pending` to `owners`; true
  // when any did.
  static bool TakeOwners(const asinfo::AsLookup& lookUp, std::set<std::string>& pending,
                         std::map<std::string, asinfo::AsAnswer>& owners);
  // How many outcomes may wait, unasked for, before they wake the run: the
  // queue stays small when no front end reads the rounds.
  static constexpr std::size_t kOutcomesBeforeWake = 1024;
  HopReport CollectHop(const Settings& settings, int hop, const TEnhTrace& worker);
  void WaitForHop(TEnhTrace& worker, const Workers& workers);
  bool DestinationAnsweredAt(int hop);
  bool RunningBeyond(int hop) const;
  void EndWorkersBeyondDestination(const Workers& workers);
  asinfo::AsAnswer WaitForOwner(asinfo::AsLookup& owners, const std::string& address);
  void Fail(const std::string& message);
  static void DestroyWorkers(Workers& workers);

  RunHost& host_;
  TraceEvents& events_;
  bool cancelRequested_ = false;
  std::unique_ptr<TEnhICMP> echo_;
  // The run's reverse names: each address asked once, by the one-shot
  // workers or by the rounds' own look-ups.
  std::shared_ptr<TReverseNames> reverseNames_;
  Summary summary_;
  std::mutex outcomesMutex_;
  std::vector<HopOutcome> outcomes_;  // guarded by outcomesMutex_
  std::atomic<bool> wakePending_{false};
  // Rounds: the destination's address (set before any worker exists) and the
  // hop it answers at (0: none), which the run acts on as soon as it changes.
  std::string roundsDestination_;
  std::atomic<int> destinationHop_{0};
  // While a run in rounds reports: takes in the queued outcomes, and the
  // state as it stands.
  std::function<void()> takeOutcomes_;
  std::function<RoundsProgress()> roundsView_;
  // One-shot: the lowest hop the destination has answered at (0: none yet),
  // set by the workers; and, on the run's thread, the hop beyond which the
  // workers were ended.
  std::atomic<int> destinationAnswered_{0};
  int stoppedBeyond_ = 0;
  // Per hop: its worker has set Done (told by the worker; sized before any
  // worker exists).
  std::vector<std::atomic<bool>> workerDone_;
};

}  // namespace trace
