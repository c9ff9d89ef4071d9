// The trace run: start or cancel, the run itself, the wait for one hop, the
// results list and the texts above the maximum bars.
#include "ui/TraceRun.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "probe/EnhTrace.h"

namespace {

constexpr int kMinimumSeries = 0;
constexpr int kMaximumSeries = 1;
constexpr int kAverageSeries = 2;
constexpr std::uint16_t kPacketSize = 32;

// True when the name holds something besides control characters and blanks
// (codes 0 to 32).
bool HasVisibleText(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 32; });
}

// The exception's message, whatever was thrown.
std::string MessageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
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

  try {
    TraceEcho = std::make_unique<TEnhICMP>();
  } catch (const std::exception& e) {
    summary_.Failed = true;
    summary_.ErrorText = e.what();
    LogLine(std::string("错误创建 Ping(\"") + e.what() + ")");
    return;
  }

  // However the run ends, the window's echo client goes and the button is
  // ready again.
  struct EndOfRun {
    TTraceRun& run;
    ~EndOfRun() {
      run.TraceEcho.reset();
      run.view_.SetTraceCaption(CaptionTrace);
    }
  } endOfRun{*this};

  view_.SetTraceCaption(CaptionCancel);
  RunTrace(view_.HostText());
}

void TTraceRun::RunTrace(const std::string& hostText) {
  std::vector<std::unique_ptr<TEnhTrace>> workers;
  // Workers go in hop order; each one still running is stopped and waited for.
  auto destroyWorkers = [&workers] {
    for (auto& worker : workers) worker.reset();
    workers.clear();
  };

  try {
    view_.ClearSeries(kMinimumSeries);
    view_.ClearSeries(kMaximumSeries);
    view_.ClearSeries(kAverageSeries);

    TraceEcho->SetAddress(hostText);
    TraceEcho->Resolve();
    if (StopRequested) return;
    if (TraceEcho->LastError != 0) {
      LogLine("无法解析地址 " + hostText);
      return;
    }
    summary_.Resolved = true;
    summary_.HostName = TraceEcho->HostName;
    summary_.HostIP = TraceEcho->HostIP;

    if (TraceEcho->HostName != TraceEcho->HostIP)
      LogLine("正在追踪路由到 " + TraceEcho->HostName + " [" + TraceEcho->HostIP + "]");
    else
      LogLine("正在追踪路由到 " + TraceEcho->HostIP);

    const int hops = view_.Hops();
    LogLine("超过最大值 " + std::to_string(hops) + " 次转发");

    const std::uint32_t destination = TraceEcho->IPAddress;
    const std::string targetIP = TraceEcho->HostIP;
    HopAddresses.assign(static_cast<std::size_t>(std::max(hops, 0)), std::string());

    for (int hop = 1; hop <= hops; ++hop) {
      view_.ProcessMessages();
      const bool resolveNames = view_.ResolveAddress();
      const int responseTimeout = view_.ResponseTimeout();
      const int waitPeriod = view_.WaitPeriod();
      const int queries = view_.PingQueries();
      workers.push_back(std::make_unique<TEnhTrace>(targetIP, resolveNames, kPacketSize, responseTimeout,
                                                    static_cast<std::uint8_t>(hop), waitPeriod, queries,
                                                    [&view = view_] { view.Wake(); }));
    }

    for (std::size_t index = 0; index < workers.size(); ++index) {
      if (StopRequested) break;
      const TEnhTrace& worker = *workers[index];
      view_.ProcessMessages();
      WaitForHop(worker);
      view_.ProcessMessages();

      if (worker.Received > 0) HopAddresses[index] = worker.HopIP;
      const int hop = static_cast<int>(index) + 1;
      LogLine(HopLine(hop, worker));
      const std::string label = std::to_string(hop);
      view_.AppendPoint(kMinimumSeries, static_cast<double>(worker.MinTime), label);
      view_.AppendPoint(kMaximumSeries, static_cast<double>(worker.MaxTime), label);
      view_.AppendPoint(kAverageSeries, static_cast<double>(worker.AvgTime), label);

      summary_.Hops.push_back({hop, worker.Sent, worker.Received, worker.Lost, worker.MinTime, worker.MaxTime,
                               worker.AvgTime, worker.Received > 0 ? worker.HopIP : std::string(),
                               worker.HopName, worker.HopMessage});
      if (worker.HopAddress == destination) {
        summary_.ReachedDestination = true;
        break;
      }
    }

    if (!StopRequested) {
      LogLine("追踪已完成。");
      summary_.Completed = true;
    }
    destroyWorkers();
  } catch (...) {
    const std::string message = MessageOf(std::current_exception());
    summary_.Failed = true;
    summary_.ErrorText = message;
    summary_.Completed = false;
    try {
      LogLine("发生错误 (" + message + ")");
    } catch (...) {
      // Nothing more can be reported; the workers are still destroyed.
    }
    destroyWorkers();
  }
}

void TTraceRun::WaitForHop(const TEnhTrace& worker) {
  // The worker's last act wakes this thread, so the wait blocks between pumps
  // instead of spinning.
  while (!worker.IsDone()) view_.ProcessMessagesOrWait();
}

void TTraceRun::LogLine(const std::string& text) { view_.AppendLog(text); }

std::string TTraceRun::Series5GetMarkText(int valueIndex) const {
  if (valueIndex < 0 || static_cast<std::size_t>(valueIndex) >= HopAddresses.size()) return {};
  return HopAddresses[static_cast<std::size_t>(valueIndex)];
}

// One report line of a hop: the hop number in 3 places and the three times in
// 4, filled with blanks on the left; the times are unsigned counts.
std::string TTraceRun::HopLine(int hop, const TEnhTrace& worker) {
  const bool answered = worker.Received > 0;
  const bool named = answered && HasVisibleText(worker.HopName);
  const std::string& where = answered ? worker.HopIP : worker.HopMessage;
  char head[96];
  std::snprintf(head, sizeof head, "%3d 最小=%4u ms 最大=%4u ms 平均=%4u ms ", hop, worker.MinTime, worker.MaxTime,
                worker.AvgTime);
  std::string line = head + where;
  if (named) line += " (" + worker.HopName + ")";
  return line;
}
