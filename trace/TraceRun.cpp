#include "trace/TraceRun.h"

#include <algorithm>
#include <exception>

#include "probe/EnhTrace.h"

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
  for (const TEnhTrace::Responder& r : worker.Responders)
    report.Responders.push_back({r.IP, r.Name, r.Received, r.MinTime, r.MaxTime, r.AvgTime, std::nullopt});
  return report;
}

}  // namespace

TraceRun::TraceRun(RunHost& host, TraceEvents& events) : host_(host), events_(events) {}

TraceRun::~TraceRun() = default;

void TraceRun::Run(const Settings& settings) {
  summary_ = {};
  try {
    echo_ = std::make_unique<TEnhICMP>();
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
      ReportHops(settings, workers);
      if (cancelRequested_) {
        // Nobody will read what is still being asked.
        if (settings.owners) settings.owners->Cancel();
        events_.Ended({Outcome::Cancelled, RunEnd::Cause::None, {}});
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

// Blocks this thread until the name service has answered; the front end is
// not served meanwhile. False: the run has ended.
bool TraceRun::Resolve(const Settings& settings) {
  echo_->AllowedFamily = settings.family;
  echo_->SetAddress(settings.host);
  echo_->Resolve();
  if (echo_->LastError == 0) {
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
  events_.Resolved({settings.host, echo_->HostName, echo_->HostIP, settings.hops});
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
  TEnhTrace::AnswerNotifier onAnswer;
  if (asinfo::AsLookup* owners = settings.owners)
    onAnswer = [owners, this](const std::string& hopIP) { owners->Start(hopIP, [this] { host_.Wake(); }); };
  // Shared by the run's workers, so that each address's name is asked once.
  const auto reverseNames = std::make_shared<TReverseNames>();
  // Every worker starts probing the moment it exists: all hops at once, all on
  // one flow, so that routers balancing per flow show one path; or, asked for
  // every path, each query on a flow of its own, the same series at every hop.
  const HopFlow flow{HopFlow::Draw(), settings.flows == Flows::All ? HopFlow::Mode::EachQuery : HopFlow::Mode::One};
  workers.reserve(static_cast<std::size_t>(std::max(settings.hops, 0)));
  for (int hop = 1; hop <= settings.hops; ++hop) {
    host_.Serve();
    workers.push_back(std::make_unique<TEnhTrace>(targetIP, settings.resolve, kPacketSize, settings.timeout,
                                                  static_cast<std::uint8_t>(hop), settings.wait, settings.queries,
                                                  [this] { host_.Wake(); }, onAnswer, flow, reverseNames));
  }
}

void TraceRun::ReportHops(const Settings& settings, const Workers& workers) {
  const IpAddress destination = echo_->Destination();
  for (std::size_t index = 0; index < workers.size(); ++index) {
    if (cancelRequested_) break;
    TEnhTrace& worker = *workers[index];
    host_.Serve();
    WaitForHop(worker);
    host_.Serve();

    summary_.Hops.push_back(CollectHop(settings, static_cast<int>(index) + 1, worker));
    summary_.ReachedDestination = AnsweredFromDestination(worker, destination);
    const HopReport& hop = summary_.Hops.back();
    for (const Responder& responder : hop.Responders) events_.HopAnswered({hop.Hop, hop.Round, &responder});
    events_.HopDone(hop);
    if (summary_.ReachedDestination) break;
  }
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

void TraceRun::WaitForHop(TEnhTrace& worker) {
  // The worker's last act wakes this thread, so the wait sleeps between turns
  // of the front end instead of spinning. Once the run is cancelled the hop is
  // asked to end now with what it has, which it still reports.
  while (!worker.IsDone()) {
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
