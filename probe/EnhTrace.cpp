#include "probe/EnhTrace.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "platform/IcmpApi.h"
#include "platform/Kernel.h"
#include "platform/WSocket.h"
#include "platform/WinSock.h"
#include "probe/HopRoundsLoop.h"
#include "probe/RoundSchedule.h"

namespace {

// A negative period would become a pause (or reply timeout) of almost fifty
// days once handed on as an unsigned count; such a worker could not be stopped.
std::uint32_t Milliseconds(std::int32_t value) noexcept {
  return value < 0 ? 0u : static_cast<std::uint32_t>(value);
}

HopFlow WithValue(HopFlow flow) {
  if (flow.Value == 0) flow.Value = HopFlow::Draw();
  return flow;
}

}  // namespace

// The base class creates the thread suspended. The fields take their initial
// values and the arguments are stored while it waits; then the priority is
// lowered, and the release from suspension comes last: nothing is written here
// once the run body may be running. The thread never frees the worker; its
// creator always does.
TEnhTrace::TEnhTrace(std::string targetIP, bool resolveNames, std::uint16_t packetSize,
                     std::int32_t responseTimeout, std::uint8_t hopTTL, std::int32_t waitPeriod,
                     std::int32_t queryCount, DoneNotifier onDone, AnswerNotifier onAnswer, HopFlow flow,
                     std::shared_ptr<TReverseNames> reverseNames, Rounds rounds, ProbeKind probe)
    : platform::TThread(),
      ResolveNames(resolveNames),
      TargetIP(std::move(targetIP)),
      PacketSize(packetSize),
      ResponseTimeout(responseTimeout),
      HopTTL(hopTTL),
      WaitPeriod(waitPeriod),
      QueryCount(std::min(queryCount, MaxQueryCount)),
      Flow(WithValue(flow)),
      Probe(probe),
      onDone_(std::move(onDone)),
      onAnswer_(std::move(onAnswer)),
      reverseNames_(std::move(reverseNames)),
      rounds_(std::move(rounds)) {
  if (rounds_.notify && !rounds_.loop) rounds_.loop = HopRoundsLoop::Start();
  SetPriorityBelowNormal();
  Resume();
}

TEnhTrace::~TEnhTrace() {
  // The run body uses Echo and every field: its thread must have ended before
  // any of them goes away, and so must the rounds loop's use of them.
  TerminateAndWait();
  {
    std::unique_lock lock(loopMutex_);
    loopReleased_.wait(lock, [this] { return !heldByLoop_; });
  }
  Echo.reset();
}

void TEnhTrace::Execute() {
  try {
    RunBody();
  } catch (...) {
    TakeFailure(std::current_exception());
  }
  // Handed to the rounds loop, the worker is the loop's: it sets Done.
  if (!handedToLoop_) Finish();
}

void TEnhTrace::TakeFailure(std::exception_ptr failure) noexcept {
  // Only exhausted memory or a sockets layer that cannot be used gets here.
  // The run still ends with Done, and the failure is reported as a general
  // failure (IP_GENERAL_FAILURE, 11050) with the exception's own message.
  LastError = static_cast<std::int32_t>(platform::IP_GENERAL_FAILURE);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    try {
      ErrorText = e.what();
    } catch (...) {
      ErrorText.clear();
    }
  } catch (...) {
    ErrorText.clear();
  }
  LocalFailure = true;
  try {
    FailureText = ErrorText.empty() ? TEnhICMP::EchoStatusText(platform::IP_GENERAL_FAILURE) : ErrorText;
  } catch (...) {
    FailureText.clear();
  }
}

bool TEnhTrace::CreateEcho() {
  platform::SetLastError(0);
  try {
    auto echo = std::make_unique<TEnhICMP>(Probe);
    std::lock_guard lock(echoMutex_);
    Echo = std::move(echo);
  } catch (const std::exception& e) {
    const std::uint32_t reason = platform::GetLastError();
    ErrorText = e.what();
    LastError = -1;
    LocalFailure = true;
    FailureText = ErrorText;
    if (reason != 0) FailureText += " (" + TEnhICMP::EchoStatusText(reason) + ")";
    return false;
  }
  Echo->SetAddress(TargetIP);
  Echo->DataSize = PacketSize;
  Echo->TTL = HopTTL;
  Echo->Timeout = Milliseconds(ResponseTimeout);
  return true;
}

void TEnhTrace::RunBody() {
  if (Ending()) return;
  if (rounds_.notify) {
    handedToLoop_ = HandRoundsToLoop();
    return;
  }
  if (!CreateEcho()) return;

  if (Ending()) return;
  ResolveTarget();
  if (Ending()) return;
  if (!Ready) return;

  for (std::int32_t query = 0; query < QueryCount; ++query) {
    Echo->Flow = Flow.OfQuery(query);
    ProbeHop();
    if (Ending() || FinishingAfterRequest()) return;
    PauseUnlessEnding(Milliseconds(WaitPeriod));
    if (Ending() || FinishingAfterRequest()) return;
  }

  if (!Ending() && !FinishingAfterRequest() && Received > 0 && ResolveNames) LookUpHopName();
}

bool TEnhTrace::HandRoundsToLoop() {
  // The run hands over the destination it has resolved, as an address text:
  // it is taken as it is. Any other text is resolved by an echo client of the
  // worker's own, which sends nothing.
  std::optional<IpAddress> destination = IpAddress::Parse(TargetIP);
  if (!destination) {
    if (!CreateEcho()) return false;
    if (Ending()) return false;
    ResolveTarget();
    if (!Ready) return false;
    destination = Echo->Destination();
    std::lock_guard lock(echoMutex_);
    Echo.reset();
  }
  Ready = true;
  if (!rounds_.loop) {
    LastError = -1;
    ErrorText = TEnhICMP::EchoStatusText(platform::IP_NO_RESOURCES);
    LocalFailure = true;
    FailureText = ErrorText;
    return false;
  }
  std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now();
  if (rounds_.start) {
    const auto start = rounds_.start->Wait([this] { return Ending(); });
    if (!start) return false;
    due = *start;
  }
  if (Ending()) return false;
  {
    std::lock_guard lock(loopMutex_);
    heldByLoop_ = true;
  }
  EchoProber::Failure failure;
  if (rounds_.loop->Serve(*this, *destination, due, failure)) return true;
  {
    std::lock_guard lock(loopMutex_);
    heldByLoop_ = false;
  }
  ErrorText = failure.message;
  LastError = -1;
  LocalFailure = true;
  FailureText = ErrorText;
  if (failure.reason != 0) FailureText += " (" + TEnhICMP::EchoStatusText(failure.reason) + ")";
  return false;
}

void TEnhTrace::LoopReleased(std::exception_ptr failure) noexcept {
  if (failure) TakeFailure(failure);
  Finish();
  // Told under the lock: the destructor cannot see the worker free and go
  // on (the mutex with it) before the notify is done.
  std::lock_guard lock(loopMutex_);
  heldByLoop_ = false;
  loopReleased_.notify_all();
}

void HopRoundsStart::Open() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!at_) at_ = Clock::now();
  }
  opened_.notify_all();
}

std::optional<HopRoundsStart::Clock::time_point> HopRoundsStart::Wait(const std::function<bool()>& ending) {
  std::unique_lock lock(mutex_);
  ++waiters_;
  opened_.wait(lock, [&] { return at_.has_value() || ending(); });
  --waiters_;
  if (ending()) return std::nullopt;
  return at_;
}

int HopRoundsStart::Waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

void HopRoundsStart::WakeWaiters() noexcept {
  {
    // Under the lock, so that a waiter that has just found itself not ending
    // is already waiting when the wake comes.
    std::lock_guard lock(mutex_);
  }
  opened_.notify_all();
}

void TEnhTrace::TerminateRequested() noexcept {
  {
    // Under the lock, so that a pause that has just found the worker not
    // ending is already waiting when the wake comes.
    std::lock_guard lock(pauseMutex_);
  }
  pauseWake_.notify_all();
  if (rounds_.start) rounds_.start->WakeWaiters();
  if (rounds_.loop) rounds_.loop->WorkerEnding();
  CancelEchoRequests();
}

void TEnhTrace::FinishNow() noexcept {
  // A finished worker has nothing left to end.
  if (IsDone()) return;
  {
    std::lock_guard lock(pauseMutex_);
    if (finishRequested_.exchange(true, std::memory_order_acq_rel)) return;
  }
  pauseWake_.notify_all();
  if (rounds_.start) rounds_.start->WakeWaiters();
  if (rounds_.loop) rounds_.loop->WorkerEnding();
  CancelEchoRequests();
}

void TEnhTrace::FinishAfterRequest() noexcept {
  if (IsDone()) return;
  {
    std::lock_guard lock(pauseMutex_);
    if (finishAfterRequest_.exchange(true, std::memory_order_acq_rel)) return;
  }
  pauseWake_.notify_all();
}

void TEnhTrace::PauseRounds() noexcept { roundsPaused_.store(true, std::memory_order_release); }

void TEnhTrace::ResumeRounds() noexcept {
  {
    // Under the lock, so that a worker that has just found itself paused is
    // already waiting when the wake comes.
    std::lock_guard lock(pauseMutex_);
    if (!roundsPaused_.exchange(false, std::memory_order_acq_rel)) return;
  }
  pauseWake_.notify_all();
  if (rounds_.loop) rounds_.loop->WorkerResumed();
}

void TEnhTrace::CancelEchoRequests() noexcept {
  // A request to end that comes before Echo exists is seen by the run body's
  // next check; one that comes later ends the request in flight (and makes
  // any later one fail at once).
  std::lock_guard lock(echoMutex_);
  if (Echo) Echo->CancelRequests();
}

void TEnhTrace::PauseUnlessEnding(std::uint32_t ms) noexcept {
  if (ms == 0) {
    Pause(0);
    return;
  }
  std::unique_lock lock(pauseMutex_);
  pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Ending() || FinishingAfterRequest(); });
}

TEnhTrace::RoundOutcome TEnhTrace::BeginRound(std::uint64_t round) {
  RoundOutcome outcome;
  outcome.round = round;
  outcome.sentAt = std::chrono::system_clock::now();
  Tell(outcome);
  return outcome;
}

// A round is a query of the hop: on the one flow of the trace, or with every
// path asked for on the round's own.
std::uint32_t TEnhTrace::RoundFlow(std::uint64_t round) const {
  return Flow.OfQuery(static_cast<std::int32_t>((round - 1) % MaxQueryCount));
}

bool TEnhTrace::EndRound(RoundOutcome& outcome, ProbeEnd end, double rttMs) {
  // Cut short by the end of the worker: it stays told as sent, in flight.
  if (end == ProbeEnd::NotCounted) return false;
  if (end == ProbeEnd::Answered) {
    outcome.kind = RoundOutcome::Kind::Answered;
    outcome.rttMs = rttMs;
    outcome.address = HopIP;
  } else {
    outcome.kind = RoundOutcome::Kind::Lost;
    outcome.message = HopMessage;
  }
  Tell(outcome);
  return !Ending();
}

void TEnhTrace::Tell(const RoundOutcome& outcome) noexcept {
  try {
    rounds_.notify(outcome);
  } catch (...) {
    // The notifier hands the outcome on; its failure changes no result.
  }
}

void TEnhTrace::ResolveTarget() {
  Ready = false;
  // The run hands over the destination it has resolved, as an address text
  // (dotted, or IPv6): that address is taken as it is, so that no worker asks
  // the name service for it (the resolution of an address text would look up
  // its reverse name). Any other text is resolved.
  if (const auto target = IpAddress::Parse(TargetIP))
    Echo->TakeAddress(*target);
  else
    Echo->Resolve();
  if (Echo->LastError != 0) {
    LastError = Echo->LastError;
    ErrorText = Echo->ErrorText;
    LocalFailure = true;
    FailureText = ErrorText;
    return;
  }
  Ready = true;
}

TEnhTrace::ProbeEnd TEnhTrace::ProbeHop() {
  ProbeBefore before = BeforeProbe();
  try {
    Echo->Ping();
  } catch (...) {
    TakeEchoError();
    throw;
  }
  return CountProbe(std::move(before));
}

TEnhTrace::ProbeEnd TEnhTrace::CountProbe(ProbeBefore before) {
  TakeEchoError();

  // A request that returns after the terminate request is not counted.
  if (Terminated()) return ProbeEnd::NotCounted;
  // Nor is the one that FinishNow ended: the results stay those of the
  // requests before it.
  if (finishRequested_.load(std::memory_order_acquire) &&
      LastError == static_cast<std::int32_t>(platform::ERROR_OPERATION_ABORTED)) {
    LastError = before.error;
    ErrorText = std::move(before.text);
    return ProbeEnd::NotCounted;
  }

  ProbeResult result;
  result.error = LastError;
  result.text = ErrorText;
  if (LastError == 0) {
    result.address = Echo->ReplyAddress();
    result.timeMs = Echo->ReplyRoundTripTime();
    result.status = Echo->ReplyStatus();
  }
  return Count(result);
}

TEnhTrace::ProbeEnd TEnhTrace::Count(const ProbeResult& result) {
  LastError = result.error;
  ErrorText = result.text;
  // Counts stop at their largest value: only a run in rounds gets there.
  if (Sent < UINT16_MAX) ++Sent;
  if (LastError != 0) {
    if (Lost < UINT16_MAX) ++Lost;
    HopMessage = ErrorText;
    return ProbeEnd::Lost;
  }

  // Any reply record counts, whatever its status (a router's "TTL expired"
  // as much as the destination's echo reply).
  const std::uint32_t time = result.timeMs;
  if (Received == 0 || time < MinTime) MinTime = time;
  if (Received == 0 || time > MaxTime) MaxTime = time;
  if (Received < UINT16_MAX) {
    ++Received;
    TotalTime += time;  // wraps at 32 bits
    AvgTime = TotalTime / Received;
  }

  const IpAddress& answered = result.address;
  const bool newAddress = Received == 1 || !(HopAddress == answered);
  HopAddress = answered;
  HopIP = HopAddress.Text();
  HopMessage.clear();
  HopStatus = result.status;
  CountResponder(answered, time);
  if (newAddress && onAnswer_) {
    try {
      onAnswer_(HopIP);
    } catch (...) {
      // The notifier only hands the address on; its failure changes no result.
    }
  }
  return ProbeEnd::Answered;
}

void TEnhTrace::TakeEchoError() {
  LastError = Echo->LastError;
  ErrorText = Echo->ErrorText;
}

// The figures of the address that gave this answer, counted as the hop's are.
void TEnhTrace::CountResponder(const IpAddress& answered, std::uint32_t time) {
  auto responder = std::find_if(Responders.begin(), Responders.end(),
                                [&answered](const Responder& r) { return r.Address == answered; });
  if (responder == Responders.end()) {
    if (Responders.size() >= MaxResponders) return;
    responder = Responders.insert(Responders.end(), Responder{answered, HopIP, {}, 0, 0, 0, 0, 0});
  }
  if (responder->Received == 0 || time < responder->MinTime) responder->MinTime = time;
  if (responder->Received == 0 || time > responder->MaxTime) responder->MaxTime = time;
  // Its count stops at its largest value, as the hop's does (a 65,536th
  // answer in rounds would make it 0, and the average a division by it).
  if (responder->Received == UINT16_MAX) return;
  ++responder->Received;
  responder->TotalTime += time;  // wraps at 32 bits
  responder->AvgTime = responder->TotalTime / responder->Received;
}

void TEnhTrace::LookUpHopName() {
  HopName = NameOf(HopAddress, HopIP);
  for (Responder& responder : Responders) {
    if (Ending()) return;
    responder.Name = responder.Address == HopAddress ? HopName : NameOf(responder.Address, responder.IP);
  }
}

// The name of `address` (whose text is `text`), through the run's shared
// look-ups when it has them.
std::string TEnhTrace::NameOf(const IpAddress& address, const std::string& text) const {
  return reverseNames_ ? reverseNames_->NameOf(text, [&] { return AskName(address, text); }) : AskName(address, text);
}

// The name service's name of `address`, or empty.
std::string TEnhTrace::AskName(const IpAddress& address, const std::string& text) {
  std::string name;
  if (address.Family() == AF_INET6) {
    if (!platform::GetNameInfo6(address.V6(), name)) name.clear();
    return name;
  }
  const hostent* entry = platform::ReverseLookup(text);
  if (entry != nullptr && entry->h_name != nullptr) name = entry->h_name;
  return name;
}

void TEnhTrace::Finish() noexcept {
  // Every result field is written before Done; a reader that sees Done sees them.
  Done.store(true, std::memory_order_release);
  if (onDone_) {
    try {
      onDone_();
    } catch (...) {
      // The notifier only wakes a waiting thread; its failure changes no result.
    }
  }
}
