#include "probe/EnhTrace.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/IcmpApi.h"
#include "platform/Kernel.h"
#include "platform/WSocket.h"
#include "platform/WinSock.h"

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
                     std::int32_t queryCount, DoneNotifier onDone, AnswerNotifier onAnswer, HopFlow flow)
    : platform::TThread(),
      ResolveNames(resolveNames),
      TargetIP(std::move(targetIP)),
      PacketSize(packetSize),
      ResponseTimeout(responseTimeout),
      HopTTL(hopTTL),
      WaitPeriod(waitPeriod),
      QueryCount(std::min(queryCount, MaxQueryCount)),
      Flow(WithValue(flow)),
      onDone_(std::move(onDone)),
      onAnswer_(std::move(onAnswer)) {
  SetPriorityBelowNormal();
  Resume();
}

TEnhTrace::~TEnhTrace() {
  // The run body uses Echo and every field: its thread must have ended before
  // any of them goes away.
  TerminateAndWait();
  Echo.reset();
}

void TEnhTrace::Execute() {
  try {
    RunBody();
  } catch (...) {
    // Only exhausted memory or a sockets layer that cannot be used gets here.
    // The run still ends with Done, and the failure is reported as a general
    // failure (IP_GENERAL_FAILURE, 11050) with the exception's own message.
    LastError = static_cast<std::int32_t>(platform::IP_GENERAL_FAILURE);
    try {
      throw;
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
  Finish();
}

void TEnhTrace::RunBody() {
  if (Terminated()) return;

  platform::SetLastError(0);
  try {
    auto echo = std::make_unique<TEnhICMP>();
    std::lock_guard lock(echoMutex_);
    Echo = std::move(echo);
  } catch (const std::exception& e) {
    const std::uint32_t reason = platform::GetLastError();
    ErrorText = e.what();
    LastError = -1;
    LocalFailure = true;
    FailureText = ErrorText;
    if (reason != 0) FailureText += " (" + TEnhICMP::EchoStatusText(reason) + ")";
    return;
  }

  Echo->SetAddress(TargetIP);
  Echo->DataSize = PacketSize;
  Echo->TTL = HopTTL;
  Echo->Timeout = Milliseconds(ResponseTimeout);

  if (Terminated()) return;
  ResolveTarget();
  if (Terminated()) return;
  if (!Ready) return;

  for (std::int32_t query = 0; query < QueryCount; ++query) {
    Echo->Flow = Flow.OfQuery(query);
    ProbeHop();
    if (Terminated()) return;
    Pause(Milliseconds(WaitPeriod));
    if (Terminated()) return;
  }

  if (!Terminated() && Received > 0 && ResolveNames) LookUpHopName();
}

void TEnhTrace::TerminateRequested() noexcept {
  // The request set before Echo exists is seen by the run body's next check;
  // one set later ends the request in flight (and makes any later one fail
  // at once), which ProbeHop then does not count.
  std::lock_guard lock(echoMutex_);
  if (Echo) Echo->CancelRequests();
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

void TEnhTrace::ProbeHop() {
  try {
    Echo->Ping();
  } catch (...) {
    TakeEchoError();
    throw;
  }
  TakeEchoError();

  // A request that returns after the terminate request is not counted.
  if (Terminated()) return;

  ++Sent;
  if (LastError != 0) {
    ++Lost;
    HopMessage = ErrorText;
    return;
  }

  // Any reply record counts, whatever its status (a router's "TTL expired"
  // as much as the destination's echo reply).
  const std::uint32_t time = Echo->ReplyRoundTripTime();
  if (Received == 0 || time < MinTime) MinTime = time;
  if (Received == 0 || time > MaxTime) MaxTime = time;
  ++Received;
  TotalTime += time;  // wraps at 32 bits
  AvgTime = TotalTime / Received;

  const IpAddress answered = Echo->ReplyAddress();
  const bool newAddress = Received == 1 || !(HopAddress == answered);
  HopAddress = answered;
  HopIP = HopAddress.Text();
  HopMessage.clear();
  if (newAddress && onAnswer_) {
    try {
      onAnswer_(HopIP);
    } catch (...) {
      // The notifier only hands the address on; its failure changes no result.
    }
  }
}

void TEnhTrace::TakeEchoError() {
  LastError = Echo->LastError;
  ErrorText = Echo->ErrorText;
}

void TEnhTrace::LookUpHopName() {
  if (HopAddress.Family() == AF_INET6) {
    std::string name;
    if (platform::GetNameInfo6(HopAddress.V6(), name)) HopName = name;
    return;
  }
  const hostent* entry = platform::ReverseLookup(HopIP);
  if (entry != nullptr && entry->h_name != nullptr) HopName = entry->h_name;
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
