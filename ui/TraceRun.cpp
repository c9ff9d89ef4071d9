// The trace run: start or cancel, the run itself, the wait for one hop, the
// results list and the texts above the maximum bars.
#include "ui/TraceRun.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <vector>

#include "probe/EnhTrace.h"

namespace {

constexpr int kMinimumSeries = 0;
constexpr int kMaximumSeries = 1;
constexpr int kAverageSeries = 2;
constexpr std::uint16_t kPacketSize = 32;

// True when the text still holds something once every leading and trailing
// character with a code from 0 to 32 is removed.
bool HasVisibleText(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 32; });
}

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

// What a hop without answers says: why it could not be probed, where that
// was for a reason of this machine, else the text of its last request.
const std::string& MessageOfHop(const TEnhTrace& worker) {
  return worker.LocalFailure ? worker.FailureText : worker.HopMessage;
}

TTraceRun::HopReport ReportOf(int hop, const TEnhTrace& worker) {
  TTraceRun::HopReport report;
  report.Hop = hop;
  report.Sent = worker.Sent;
  report.Received = worker.Received;
  report.Lost = worker.Lost;
  report.MinTime = worker.MinTime;
  report.MaxTime = worker.MaxTime;
  report.AvgTime = worker.AvgTime;
  report.HopIP = worker.HopIP;
  report.HopName = worker.HopName;
  report.HopMessage = worker.Received > 0 ? worker.HopMessage : MessageOfHop(worker);
  report.Failed = worker.LocalFailure;
  return report;
}

}  // namespace

TTraceRun::TTraceRun(TraceView& view) : view_(view) {}

TTraceRun::~TTraceRun() = default;

void TTraceRun::btnTraceClick() {
  if (view_.TraceCaption() == CaptionCancel) {
    StopRequested = true;
    return;
  }

  StopRequested = false;
  summary_ = {};
  view_.ClearLog();
  view_.ProcessMessages();
  // That pump may have run a whole trace of its own; what follows is this one.
  // The lines that trace left stay in the list, so they stay here too.
  std::vector<std::string> lines = std::move(summary_.Lines);
  summary_ = {};
  summary_.Lines = std::move(lines);

  try {
    TraceEcho = std::make_unique<TEnhICMP>();
  } catch (...) {
    const std::string message = MessageOf(std::current_exception());
    summary_.Failed = true;
    summary_.ErrorText = message;
    PublishSummary();
    LogLine("错误创建 Ping(\"" + message + ")");
    return;
  }

  // However the run ends, the echo client goes and the button is ready again.
  auto endRun = [this] {
    TraceEcho.reset();
    view_.SetTraceCaption(CaptionTrace);
  };
  try {
    view_.SetTraceCaption(CaptionCancel);
    RunTrace(view_.HostText());
  } catch (...) {
    endRun();
    throw;
  }
  endRun();
}

void TTraceRun::RunTrace(const std::string& hostText) {
  std::vector<std::unique_ptr<TEnhTrace>> workers;
  // Every worker still running is asked to stop first, which ends its pause
  // and its request in flight at once; then they go in hop order, each waited
  // for, so that all of them end at the same time rather than one after the
  // other.
  auto destroyWorkers = [&workers] {
    for (auto& worker : workers) worker->Terminate();
    for (auto& worker : workers) worker.reset();
    workers.clear();
  };

  try {
    view_.ClearSeries(kMinimumSeries);
    view_.ClearSeries(kMaximumSeries);
    view_.ClearSeries(kAverageSeries);

    // Blocks this thread until the name service has answered; no pump.
    TraceEcho->AllowedFamily = view_.AddressFamily();
    TraceEcho->SetAddress(hostText);
    TraceEcho->Resolve();
    if (TraceEcho->LastError == 0) {
      summary_.Resolved = true;
      summary_.HostName = TraceEcho->HostName;
      summary_.HostIP = TraceEcho->HostIP;
      PublishSummary();
    }
    if (StopRequested) return;
    if (TraceEcho->LastError != 0) {
      LogLine("无法解析地址 " + hostText);
      return;
    }

    if (TraceEcho->HostName != TraceEcho->HostIP)
      LogLine("正在追踪路由到 " + TraceEcho->HostName + " [" + TraceEcho->HostIP + "]");
    else
      LogLine("正在追踪路由到 " + TraceEcho->HostIP);

    // The only reading of the hop count: what is typed meanwhile does not count.
    const int hops = view_.Hops();
    LogLine("超过最大值 " + std::to_string(hops) + " 次转发");

    // Each hop's look-up starts with the first answer from its address and
    // runs while the hops are probed; the destination's starts now.
    asinfo::AsLookup* const owners = view_.NetworkOwners();
    TEnhTrace::AnswerNotifier onAnswer;
    if (owners) {
      summary_.NetworkOwners = true;
      owners->NextTrace();
      onAnswer = [owners, &view = view_](const std::string& hopIP) { owners->Start(hopIP, [&view] { view.Wake(); }); };
      onAnswer(TraceEcho->HostIP);
    }

    const IpAddress destination = TraceEcho->Destination();
    const std::string targetIP = TraceEcho->HostIP;
    const std::size_t hopCount = static_cast<std::size_t>(std::max(hops, 0));
    HopAddresses.assign(hopCount, std::string());

    // Every worker starts probing the moment it exists: all hops at once,
    // all on one flow, so that routers balancing per flow show one path.
    const HopFlow flow{HopFlow::Draw()};
    workers.reserve(hopCount);
    for (int hop = 1; hop <= hops; ++hop) {
      view_.ProcessMessages();
      const bool resolveNames = view_.ResolveAddress();
      const int responseTimeout = view_.ResponseTimeout();
      const int waitPeriod = view_.WaitPeriod();
      const int queries = view_.PingQueries();
      workers.push_back(std::make_unique<TEnhTrace>(targetIP, resolveNames, kPacketSize, responseTimeout,
                                                    static_cast<std::uint8_t>(hop), waitPeriod, queries,
                                                    [&view = view_] { view.Wake(); }, onAnswer, flow));
    }

    for (std::size_t index = 0; index < workers.size(); ++index) {
      if (StopRequested) break;
      const TEnhTrace& worker = *workers[index];
      view_.ProcessMessages();
      WaitForHop(worker);
      view_.ProcessMessages();

      if (worker.Received > 0) HopAddresses[index] = worker.HopIP;
      const int hop = static_cast<int>(index) + 1;
      std::optional<asinfo::AsAnswer> owner;
      if (owners && worker.Received > 0) owner = WaitForOwner(*owners, worker.HopIP);
      LogLine(owner ? HopLine(hop, worker) + asinfo::HopSuffix(*owner) : HopLine(hop, worker));
      const std::string label = std::to_string(hop);
      view_.AppendPoint(kMinimumSeries, static_cast<double>(worker.MinTime), label);
      view_.AppendPoint(kMaximumSeries, static_cast<double>(worker.MaxTime), label);
      view_.AppendPoint(kAverageSeries, static_cast<double>(worker.AvgTime), label);
      summary_.Hops.push_back(ReportOf(hop, worker));
      summary_.Hops.back().As = std::move(owner);
      summary_.ReachedDestination = AnsweredFromDestination(worker, destination);
      PublishSummary();
      if (summary_.ReachedDestination) break;
    }

    if (!StopRequested) {
      LogLine("追踪已完成。");
      summary_.Completed = true;
      PublishSummary();
    } else if (owners) {
      // Nobody will read what is still being asked.
      owners->Cancel();
    }
    destroyWorkers();
  } catch (...) {
    const std::string message = MessageOf(std::current_exception());
    summary_.Failed = true;
    summary_.ErrorText = message;
    summary_.Completed = false;
    try {
      PublishSummary();
      LogLine("发生错误 (" + message + ")");
    } catch (...) {
      // The list cannot take the line; the workers must still go.
    }
    destroyWorkers();
  }
}

void TTraceRun::WaitForHop(const TEnhTrace& worker) {
  // The worker's last act wakes this thread, so the wait sleeps between pumps
  // instead of spinning.
  while (!worker.IsDone()) view_.ProcessMessagesOrWait();
}

// The hop's answering address is final now; its look-up may have begun with an
// earlier answer (or may be known from an earlier hop or trace). It ends by its
// own deadline at the latest, and its end wakes this thread.
asinfo::AsAnswer TTraceRun::WaitForOwner(asinfo::AsLookup& owners, const std::string& address) {
  owners.Start(address, [&view = view_] { view.Wake(); });
  std::optional<asinfo::AsAnswer> answer;
  while (!(answer = owners.Answer(address))) view_.ProcessMessagesOrWait();
  return *answer;
}

void TTraceRun::LogLine(const std::string& text) {
  view_.AppendLog(text);
  summary_.Lines.push_back(text);
}

void TTraceRun::PublishSummary() {
  if (summaryObserver_) summaryObserver_(summary_);
}

std::string TTraceRun::Series5GetMarkText(int valueIndex) const {
  if (valueIndex < 0 || static_cast<std::size_t>(valueIndex) >= HopAddresses.size()) return {};
  return HopAddresses[static_cast<std::size_t>(valueIndex)];
}

// One report line of a hop: the hop number in at least 3 places and the three
// times in at least 4, filled with blanks on the left. The times are unsigned
// 32-bit counts and are written as such, so a huge one never reads negative.
std::string TTraceRun::HopLine(int hop, const TEnhTrace& worker) {
  const bool answered = worker.Received > 0;
  char head[128];
  std::snprintf(head, sizeof head, "%3d 最小=%4" PRIu32 " ms 最大=%4" PRIu32 " ms 平均=%4" PRIu32 " ms ", hop,
                worker.MinTime, worker.MaxTime, worker.AvgTime);
  std::string line = head;
  if (!answered) return line + MessageOfHop(worker);
  line += worker.HopIP;
  if (HasVisibleText(worker.HopName)) line += " (" + worker.HopName + ")";
  return line;
}
