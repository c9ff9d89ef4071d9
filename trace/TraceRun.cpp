#include "trace/TraceRun.h"

#include <algorithm>
#include <exception>

#include "platform/IcmpApi.h"
#include "probe/EnhTrace.h"
#include "probe/HopRoundsLoop.h"
#include "trace/DestinationLookUp.h"
#include "trace/HopNames.h"
#include "trace/RoundsHops.h"
#include "trace/rounds/RunRounds.h"

namespace trace {

namespace {

constexpr std::uint16_t kPacketSize = 32;

// The message of whatever was thrown.
std::string MessageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The answered hop whose address is the destination's ends the report. A hop
// without any answer keeps no address, and must not pass for a
// destination that resolved to 0.0.0.0 (as blocked names often do).
bool AnsweredFromDestination(const TEnhTrace& worker, const IpAddress& destination) {
  return worker.Received > 0 && worker.HopAddress == destination;
}

HopReport::Port PortAnswerOf(const TEnhTrace& worker) {
  if (worker.Received == 0) return HopReport::Port::None;
  if (worker.HopStatus == platform::IP_PORT_OPEN) return HopReport::Port::Open;
  if (worker.HopStatus == platform::IP_PORT_CLOSED) return HopReport::Port::Closed;
  return HopReport::Port::None;
}

HopReport ReportOf(int hop, const TEnhTrace& worker) {
  HopReport report;
  report.Hop = hop;
  report.Sent = worker.Sent;
  report.Received = worker.Received;
  report.Lost = worker.Lost;
  report.MinTime = worker.MinTime;
  report.MaxTime = worker.MaxTime;
  report.AvgTime = worker.AvgTime;
  report.HopIP = worker.HopIP;
  report.HopName = worker.HopName;
  // What a hop without answers says: why it could not be probed, where that
  // was for a reason of this machine, else the text of its last request.
  report.HopMessage = worker.Received > 0 || !worker.LocalFailure ? worker.HopMessage : worker.FailureText;
  report.Failed = worker.LocalFailure;
  report.PortAnswer = PortAnswerOf(worker);
  for (const TEnhTrace::Responder& r : worker.Responders)
    report.Responders.push_back({r.IP, r.Name, r.Received, r.MinTime, r.MaxTime, r.AvgTime, std::nullopt});
  return report;
}

// The first reported hop that could not be probed for a reason of this
// machine, or null.
const HopReport* FirstUnprobedHop(const Summary& summary) {
  const auto hop =
      std::find_if(summary.Hops.begin(), summary.Hops.end(), [](const HopReport& report) { return report.Failed; });
  return hop != summary.Hops.end() ? &*hop : nullptr;
}

}  // namespace

TraceRun::TraceRun(RunHost& host, TraceEvents& events) : host_(host), events_(events) {}

TraceRun::~TraceRun() = default;

void TraceRun::Run(const Settings& settings) {
  summary_ = {};
  try {
    echo_ = std::make_unique<TEnhICMP>(settings.probe);
  } catch (...) {
    const std::string message = MessageOf(std::current_exception());
    summary_.Failed = true;
    summary_.ErrorText = message;
    events_.Ended({Outcome::Failed, RunEnd::Cause::NoEchoClient, message});
    return;
  }

  Workers workers;
  try {
    events_.Started();
    if (Resolve(settings)) {
      StartOwners(settings);
      StartWorkers(settings, workers);
      if (settings.rounds != 0)
        ReportRounds(settings, workers);
      else
        ReportHops(settings, workers);
      if (cancelRequested_) {
        // Nobody will read what is still being asked.
        if (settings.owners) settings.owners->Cancel();
        events_.Ended({Outcome::Cancelled, RunEnd::Cause::None, {}});
      } else if (const HopReport* unprobed = FirstUnprobedHop(summary_)) {
        // Each such hop's line says why already and the list closes as usual,
        // but the run did not trace the whole route: the report says it failed.
        summary_.Failed = true;
        summary_.ErrorText = unprobed->HopMessage;
        events_.Ended({Outcome::Failed, RunEnd::Cause::Unprobed, unprobed->HopMessage});
      } else {
        summary_.Completed = true;
        events_.Ended({Outcome::Completed, RunEnd::Cause::None, {}});
      }
    }
  } catch (...) {
    Fail(MessageOf(std::current_exception()));
  }
  DestroyWorkers(workers);
  echo_.reset();
}

// The name service is asked on a thread of its own while this one serves the
// front end, so that a cancel ends the wait at once. A name only the settings
// would show is not asked: an address text is its own name unless the run
// looks up names. False: the run has ended.
bool TraceRun::Resolve(const Settings& settings) {
  echo_->AllowedFamily = settings.family;
  echo_->SetAddress(settings.host);
  if (!cancelRequested_) {
    DestinationLookUp lookUp(settings.host, settings.family, true, [this] { host_.Wake(); });
    // The look-up wakes this thread once, when it has ended.
    std::optional<HostResolution> found;
    do host_.ServeUntilWoken();
    while (!(found = lookUp.Outcome()) && !cancelRequested_);
    if (found) echo_->TakeResolution(*found);
  }
  if (echo_->Resolved) {
    summary_.Resolved = true;
    summary_.HostName = echo_->HostName;
    summary_.HostIP = echo_->HostIP;
  }
  if (cancelRequested_) {
    events_.Ended({Outcome::Cancelled, RunEnd::Cause::None, {}});
    return false;
  }
  if (echo_->LastError != 0) {
    events_.NotResolved(settings.host);
    events_.Ended({Outcome::Failed, RunEnd::Cause::NotResolved, {}});
    return false;
  }
  events_.Resolved({settings.host, echo_->HostName, echo_->HostIP, settings.hops, settings.probe});
  return true;
}

// Each hop's look-up starts with the first answer from its address and runs
// while the hops are probed; the destination's starts now.
void TraceRun::StartOwners(const Settings& settings) {
  if (!settings.owners) return;
  settings.owners->NextTrace();
  settings.owners->Start(echo_->HostIP, [this] { host_.Wake(); });
}

// Every worker starts probing the moment it exists: all hops at once.
void TraceRun::StartWorkers(const Settings& settings, Workers& workers) {
  const std::string targetIP = echo_->HostIP;
  asinfo::AsLookup* const owners = settings.owners;
  // One-shot, on the trace's one flow: the first answer from the destination
  // at a hop ends the workers beyond it, which the report never reaches.
  // (Asked for every path, a hop may be answered by the destination on some
  // flows and by a router on others; its last answer decides where the report
  // ends, so no worker is ended early.)
  const bool stopBeyond = settings.rounds == 0 && settings.flows != Flows::All;
  const std::string destination = echo_->Destination().Text();
  destinationAnswered_.store(0, std::memory_order_relaxed);
  stoppedBeyond_ = 0;
  workerDone_ = std::vector<std::atomic<bool>>(static_cast<std::size_t>(std::max(settings.hops, 0)));
  auto onAnswerAt = [owners, stopBeyond, destination, this](int hop) -> TEnhTrace::AnswerNotifier {
    if (!owners && !stopBeyond) return {};
    return [owners, stopBeyond, destination, hop, this](const std::string& hopIP) {
      if (owners) owners->Start(hopIP, [this] { host_.Wake(); });
      if (stopBeyond && hopIP == destination && DestinationAnsweredAt(hop) && RunningBeyond(hop)) host_.Wake();
    };
  };
  // Shared by the run's workers, so that each address's name is asked once.
  reverseNames_ = std::make_shared<TReverseNames>();
  // A worker in rounds never waits for a name (its next request would leave
  // late): the run asks them beside the rounds.
  const bool workersAskNames = settings.resolve && settings.rounds == 0;
  // Every worker starts probing the moment it exists: all hops at once, all on
  // one flow, so that routers balancing per flow show one path; or, asked for
  // every path, each query on a flow of its own, the same series at every hop.
  const HopFlow flow{HopFlow::Draw(), settings.flows == Flows::All ? HopFlow::Mode::EachQuery : HopFlow::Mode::One};
  workers.reserve(static_cast<std::size_t>(std::max(settings.hops, 0)));
  {
    std::lock_guard lock(outcomesMutex_);
    outcomes_.clear();
  }
  roundsDestination_ = echo_->Destination().Text();
  destinationHop_.store(0, std::memory_order_relaxed);
  // In rounds, the workers send their first requests together once all exist.
  const auto start = settings.rounds != 0 ? std::make_shared<HopRoundsStart>() : nullptr;
  // And one thread sends and takes the requests of them all.
  const auto loop = settings.rounds != 0 ? HopRoundsLoop::Start() : nullptr;
  for (int hop = 1; hop <= settings.hops; ++hop) {
    host_.Serve();
    TEnhTrace::Rounds rounds;
    if (settings.rounds != 0) {
      rounds.count = settings.rounds > 0 ? static_cast<std::uint64_t>(settings.rounds) : 0;
      rounds.notify = [this, hop](const TEnhTrace::RoundOutcome& outcome) { TakeOutcome(hop, outcome); };
      rounds.start = start;
      rounds.loop = loop;
    }
    // A worker that is done has nothing in flight any more, whatever it told.
    TEnhTrace::DoneNotifier onDone = [this, hop] {
      workerDone_[static_cast<std::size_t>(hop - 1)].store(true, std::memory_order_release);
      host_.Wake();
    };
    if (settings.rounds != 0) onDone = [this] { host_.Wake(); };
    workers.push_back(std::make_unique<TEnhTrace>(targetIP, workersAskNames, kPacketSize, settings.timeout,
                                                  static_cast<std::uint8_t>(hop), settings.wait, settings.queries,
                                                  std::move(onDone), onAnswerAt(hop), flow, reverseNames_,
                                                  std::move(rounds), settings.probe));
  }
  if (start) start->Open();
}

// On a worker's thread: the destination answered at `hop`. True when that
// is below every hop it answered at before.
bool TraceRun::DestinationAnsweredAt(int hop) {
  int known = destinationAnswered_.load(std::memory_order_relaxed);
  while (known == 0 || hop < known)
    if (destinationAnswered_.compare_exchange_weak(known, hop, std::memory_order_acq_rel)) return true;
  return false;
}

// On a worker's thread: whether a worker beyond `hop` (made or still to be
// made) has not ended yet, so that waking the run would end it.
bool TraceRun::RunningBeyond(int hop) const {
  for (std::size_t index = static_cast<std::size_t>(hop); index < workerDone_.size(); ++index)
    if (!workerDone_[index].load(std::memory_order_acquire)) return true;
  return false;
}

// On the run's thread: ends the workers beyond the lowest hop the destination
// answered at, once, each after its request (so each sends its first). They
// still set Done, and are destroyed with the rest.
// Once the report waits for its hops: every worker exists by then.
void TraceRun::EndWorkersBeyondDestination(const Workers& workers) {
  const int hop = destinationAnswered_.load(std::memory_order_acquire);
  if (hop == 0 || (stoppedBeyond_ != 0 && stoppedBeyond_ <= hop)) return;
  for (std::size_t index = static_cast<std::size_t>(hop); index < workers.size(); ++index)
    workers[index]->FinishAfterRequest();
  stoppedBeyond_ = hop;
}

void TraceRun::ReportHops(const Settings& settings, const Workers& workers) {
  const IpAddress destination = echo_->Destination();
  for (std::size_t index = 0; index < workers.size(); ++index) {
    if (cancelRequested_) break;
    TEnhTrace& worker = *workers[index];
    host_.Serve();
    WaitForHop(worker, workers);
    host_.Serve();

    summary_.Hops.push_back(CollectHop(settings, static_cast<int>(index) + 1, worker));
    summary_.ReachedDestination = AnsweredFromDestination(worker, destination);
    const HopReport& hop = summary_.Hops.back();
    for (const Responder& responder : hop.Responders) events_.HopAnswered({hop.Hop, hop.Round, &responder});
    events_.HopDone(hop);
    if (summary_.ReachedDestination) break;
  }
}

// On the thread that sent the request (a worker's, or the rounds loop).
// The outcomes wait in the queue until the run takes them: when a front end
// reads the rounds, or when the run wakes for its own sake. It wakes only for
// what it must act on at once: the destination answering (the hops past it
// pause), an outcome at the destination's hop (it may have stopped answering
// there), or a queue grown long. An outcome that finds a wake on its way wakes
// nobody: the run takes everything queued when it wakes.
void TraceRun::TakeOutcome(int hop, const TEnhTrace::RoundOutcome& outcome) {
  using Kind = TEnhTrace::RoundOutcome::Kind;
  bool wake = false;
  {
    std::lock_guard lock(outcomesMutex_);
    outcomes_.push_back({hop, outcome});
    if (outcome.kind != Kind::Sent)
      wake = (outcome.kind == Kind::Answered && outcome.address == roundsDestination_) ||
             hop == destinationHop_.load(std::memory_order_relaxed) || outcomes_.size() >= kOutcomesBeforeWake;
  }
  if (wake && !wakePending_.exchange(true, std::memory_order_acq_rel)) host_.Wake();
}

std::optional<RoundsProgress> TraceRun::Rounds() {
  if (!roundsView_) return std::nullopt;
  if (takeOutcomes_) takeOutcomes_();
  return roundsView_();
}

// The rounds' report: the outcomes folded into the statistics when the run
// wakes or a front end reads the rounds (Rounds), until every worker has ended (its
// rounds done, or cancelled; those past the destination pause while it
// answers at its hop, and their rounds pass). The outcomes a
// worker told before it set Done are all in the queue once Done is seen.
//
// Names and owners are asked as each address is first heard, beside the
// rounds, and shown once they are there; the run waits for those still
// running only at its end (not after a cancel), each by its own limit.
void TraceRun::ReportRounds(const Settings& settings, const Workers& workers) {
  rounds::RunRounds state(settings.hops);
  // Asked for every path, a hop behind a router that balances per flow is
  // answered in turn by each of its routers: no change of route.
  if (settings.flows == Flows::All) state.IgnorePathChanges();
  std::map<std::string, std::string> names;
  std::map<std::string, asinfo::AsAnswer> owners;
  std::set<std::string> ownersPending;
  std::set<std::string> heard;
  HopNames hopNames(reverseNames_, [this] { host_.Wake(); });
  auto firstHeard = [&](const std::string& address) {
    if (!heard.insert(address).second) return;
    if (settings.resolve) hopNames.Ask(address);
    if (settings.owners) {
      ownersPending.insert(address);
      settings.owners->Start(address, [this] { host_.Wake(); });
    }
  };
  std::vector<std::string> messages(workers.size());
  std::vector<HopOutcome> batch;
  const std::string destination = echo_->Destination().Text();
  std::optional<int> pausedBeyond;
  bool cancelled = false;
  // The hops whose worker ended without probing, told once each.
  std::vector<bool> unprobed(workers.size(), false);
  std::uint64_t changes = 0;
  // Takes in what came: the queued outcomes, hops that could not probe, names
  // and owners; pauses or resumes the hops past the destination. True when
  // the pauses changed.
  auto take = [&] {
    {
      // Cleared before the queue is taken: an outcome queued after this wakes
      // the run again.
      wakePending_.store(false, std::memory_order_release);
      std::lock_guard lock(outcomesMutex_);
      batch.swap(outcomes_);
    }
    bool news = !batch.empty();
    for (const HopOutcome& taken : batch) {
      const auto& outcome = taken.outcome;
      switch (outcome.kind) {
        case TEnhTrace::RoundOutcome::Kind::Sent:
          state.Sent(taken.hop, outcome.round, outcome.sentAt);
          break;
        case TEnhTrace::RoundOutcome::Kind::Answered:
          state.Answered(taken.hop, outcome.round, outcome.sentAt,
                         {outcome.rttMs, outcome.address, outcome.address == destination});
          firstHeard(outcome.address);
          break;
        case TEnhTrace::RoundOutcome::Kind::Lost:
          state.Lost(taken.hop, outcome.round, outcome.sentAt);
          messages[static_cast<std::size_t>(taken.hop - 1)] = outcome.message;
          break;
      }
    }
    batch.clear();
    // A hop that could not be probed stays in the report, with why.
    for (std::size_t index = 0; index < workers.size(); ++index) {
      const TEnhTrace& worker = *workers[index];
      if (unprobed[index] || !worker.IsDone() || !worker.LocalFailure) continue;
      unprobed[index] = true;
      state.Unprobed(static_cast<int>(index) + 1);
      messages[index] = worker.FailureText;
      news = true;
    }
    if (hopNames.Take(names)) news = true;
    if (settings.owners && TakeOwners(*settings.owners, ownersPending, owners)) news = true;
    if (news) ++changes;
    // The hops past the destination have nothing to tell while it answers
    // at its hop: they pause. Once it stops answering there (the route grew
    // longer), they probe again until it is found.
    const std::optional<int> beyond = state.SeekingDestination() ? std::nullopt : state.DestinationHop();
    destinationHop_.store(state.DestinationHop().value_or(0), std::memory_order_relaxed);
    if (beyond == pausedBeyond) return false;
    pausedBeyond = beyond;
    for (std::size_t index = 0; index < workers.size(); ++index) {
      if (beyond && static_cast<int>(index) + 1 > *beyond)
        workers[index]->PauseRounds();
      else
        workers[index]->ResumeRounds();
    }
    return true;
  };
  struct Reading {
    TraceRun& run;
    ~Reading() {
      run.takeOutcomes_ = nullptr;
      run.roundsView_ = nullptr;
    }
  } reading{*this};
  roundsView_ = [&]() -> RoundsProgress { return {state, names, owners, messages, changes}; };
  // A front end's read takes in what came; when that paused hops, the run
  // looks again whether any is still running.
  takeOutcomes_ = [&] {
    if (take()) host_.Wake();
  };
  for (;;) {
    if (cancelRequested_ && !cancelled) {
      cancelled = true;
      for (auto& worker : workers) worker->FinishNow();
    }
    // A paused worker (past the destination) has nothing to tell: the rounds
    // are over without it, and its request still in flight ends with it.
    const bool allDone = std::all_of(workers.begin(), workers.end(),
                                     [](const auto& worker) { return worker->IsDone() || worker->RoundsPaused(); });
    const bool pausesChanged = take();
    if (allDone) break;
    // Workers paused just now may be all that was running: look again.
    if (!pausesChanged) host_.ServeUntilWoken();
  }
  takeOutcomes_ = nullptr;
  // The rounds are done: the look-ups still running end by their own limits.
  // After a cancel nobody waits for an owner; a name's thread is still waited
  // for (as a one-shot worker in its look-up is), for what it would touch.
  // The front end is served meanwhile (its cancel ends these waits).
  if (!cancelled) {
    while ((hopNames.Outstanding() > 0 || (settings.owners && !ownersPending.empty())) && !cancelRequested_) {
      const bool named = hopNames.Take(names);
      const bool owned = settings.owners && TakeOwners(*settings.owners, ownersPending, owners);
      if (named || owned)
        ++changes;
      else
        host_.ServeUntilWoken();
    }
  }
  hopNames.Join();
  hopNames.Take(names);
  if (settings.owners) {
    TakeOwners(*settings.owners, ownersPending, owners);
    // Cancelled: the look-ups not waited for end now, as unknown, which they
    // are not shown as. Their notifiers wake this run, so the run waits for
    // those calls (at once after the cancel), not for any answer.
    if (!ownersPending.empty()) {
      settings.owners->Cancel();
      std::map<std::string, asinfo::AsAnswer> unanswered;
      while (!ownersPending.empty())
        if (!TakeOwners(*settings.owners, ownersPending, unanswered)) host_.ServeUntilWoken();
    }
  }

  RoundsReport report;
  report.view = state.View(true);
  report.names.assign(names.begin(), names.end());
  report.owners.assign(owners.begin(), owners.end());
  report.messages = messages;
  std::uint64_t done = UINT64_MAX;
  for (const rounds::HopView& hop : report.view.hops) {
    const auto& stats = state.Hop(hop.hop).Stats();
    done = std::min<std::uint64_t>(done, stats.Settled());
  }
  report.roundsDone = report.view.hops.empty() ? 0 : done;
  summary_.ReachedDestination = state.DestinationHop().has_value();
  for (const rounds::HopView& hop : report.view.hops) {
    const TEnhTrace& worker = *workers[static_cast<std::size_t>(hop.hop - 1)];
    const auto name = names.find(hop.address);
    HopReport line = HopReportOfRounds(hop, name != names.end() ? name->second : std::string(),
                                       messages[static_cast<std::size_t>(hop.hop - 1)]);
    if (auto owner = owners.find(hop.address); owner != owners.end()) line.As = owner->second;
    line.Failed = worker.LocalFailure;
    if (worker.LocalFailure) line.HopMessage = worker.FailureText;
    if (worker.HopIP == hop.address) line.PortAnswer = PortAnswerOf(worker);
    summary_.Hops.push_back(std::move(line));
  }
  summary_.Rounds = std::move(report);
}

bool TraceRun::TakeOwners(const asinfo::AsLookup& lookUp, std::set<std::string>& pending,
                          std::map<std::string, asinfo::AsAnswer>& owners) {
  bool took = false;
  for (auto address = pending.begin(); address != pending.end();) {
    if (std::optional<asinfo::AsAnswer> answer = lookUp.Answer(*address)) {
      owners[*address] = std::move(*answer);
      address = pending.erase(address);
      took = true;
    } else {
      ++address;
    }
  }
  return took;
}

HopReport TraceRun::CollectHop(const Settings& settings, int hop, const TEnhTrace& worker) {
  HopReport report = ReportOf(hop, worker);
  if (settings.owners && worker.Received > 0) {
    report.As = WaitForOwner(*settings.owners, worker.HopIP);
    // Each other responder's look-up began with its first answer.
    for (Responder& responder : report.Responders)
      responder.as = responder.address == worker.HopIP ? report.As : WaitForOwner(*settings.owners, responder.address);
  }
  return report;
}

void TraceRun::WaitForHop(TEnhTrace& worker, const Workers& workers) {
  // The worker's last act wakes this thread, so the wait sleeps between turns
  // of the front end instead of spinning. Once the run is cancelled the hop is
  // asked to end now with what it has, which it still reports. An answer from
  // the destination wakes it too, to end the workers beyond that hop.
  for (;;) {
    EndWorkersBeyondDestination(workers);
    if (worker.IsDone()) break;
    if (cancelRequested_) worker.FinishNow();
    host_.ServeUntilWoken();
  }
}

// The hop's answering address is final now; its look-up may have begun with an
// earlier answer (or may be known from an earlier hop or trace). It ends by its
// own deadline at the latest, and its end wakes this thread.
asinfo::AsAnswer TraceRun::WaitForOwner(asinfo::AsLookup& owners, const std::string& address) {
  owners.Start(address, [this] { host_.Wake(); });
  std::optional<asinfo::AsAnswer> answer;
  while (!(answer = owners.Answer(address))) host_.ServeUntilWoken();
  return *answer;
}

void TraceRun::Fail(const std::string& message) {
  summary_.Failed = true;
  summary_.ErrorText = message;
  summary_.Completed = false;
  try {
    events_.Ended({Outcome::Failed, RunEnd::Cause::Error, message});
  } catch (...) {
    // The front end cannot take the end; the workers must still go.
  }
}

// Every worker still running is asked to stop first, which ends its pause and
// its request in flight at once; then they go in hop order, each waited for,
// so that all of them end at the same time rather than one after the other.
void TraceRun::DestroyWorkers(Workers& workers) {
  for (auto& worker : workers) worker->Terminate();
  for (auto& worker : workers) worker.reset();
  workers.clear();
}

}  // namespace trace
