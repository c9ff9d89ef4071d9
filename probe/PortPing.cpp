/*
 * Sends one UDP or TCP probe at a time through functions looked up by name in a helper module, and
 * waits for the answer bearing the probe's sequence number. Ping has Ready open or reuse a prober,
 * sends, then alternates between draining answers and polling until a match, an error or the
 * deadline. Cancel may come from another thread meanwhile, so cancelMutex_ guards the publishing,
 * closing and cancelling of the handle.
 */
#include "probe/PortPing.h"

#include <poll.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "platform/Kernel.h"

namespace {

constexpr unsigned char kPayloadByte = 0x58;

template <class Proc>
Proc LookUp(platform::HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(platform::GetProcAddress(module, name));
}

}  // namespace

PortPing::PortPing(platform::HMODULE module, ProbeKind kind) : kind_(kind) {
  open_ = LookUp<platform::IcmpOpenPortProberProc>(module, "IcmpOpenPortProber");
  close_ = LookUp<platform::IcmpCloseHandleProc>(module, "IcmpCloseHandle");
  // The one entry Ready does not insist on: without it Cancel only sets its flag, and a Ping
  // already waiting runs on to its answer or deadline.
  cancel_ = LookUp<platform::IcmpCancelHandleProc>(module, "IcmpCancelHandle");
  descriptor_ = LookUp<platform::IcmpProberDescriptorProc>(module, "IcmpProberDescriptor");
  send_ = LookUp<platform::IcmpProberSendProc>(module, "IcmpProberSend");
  take_ = LookUp<platform::IcmpProberTakeProc>(module, "IcmpProberTake");
  // Any start will do, since sequences are only compared for equality; the count wraps from 65535
  // to 0.
  sequence_ = static_cast<std::uint16_t>(std::random_device{}());
}

PortPing::~PortPing() { CloseProber(); }

void PortPing::CloseProber() noexcept {
  // Held across the close and the reset, so that Cancel never gets hold of a handle already
  // closed.
  std::lock_guard lock(cancelMutex_);
  if (handle_ != platform::INVALID_HANDLE_VALUE) close_(handle_);
  handle_ = platform::INVALID_HANDLE_VALUE;
}

void PortPing::Cancel() noexcept {
  std::lock_guard lock(cancelMutex_);
  // Nothing clears this flag. It also covers a cancel that finds no handle yet: Ready and Ping
  // look at it later.
  cancelled_ = true;
  if (handle_ != platform::INVALID_HANDLE_VALUE && cancel_ != nullptr) cancel_(handle_);
}

bool PortPing::Ready(int family, std::uint32_t timeoutMs, std::uint32_t& error) {
  if (open_ == nullptr || close_ == nullptr || descriptor_ == nullptr || send_ == nullptr || take_ == nullptr) {
    // A helper without port probers cannot send these.
    error = platform::IP_GENERAL_FAILURE;
    return false;
  }
  if (handle_ != platform::INVALID_HANDLE_VALUE && family == family_ && timeoutMs == timeoutMs_) return true;
  // The old prober goes first; if the opening below then fails, handle_ stays invalid and the next
  // Ping tries again.
  CloseProber();
  const platform::HANDLE opened = open_(family, IpProtocolOf(kind_.protocol), kind_.Port(), timeoutMs);
  if (opened == platform::INVALID_HANDLE_VALUE) {
    error = platform::GetLastError();
    return false;
  }
  // The opening ran outside the lock, so a Cancel during it found no handle to act on; the flag is
  // therefore looked at again once the handle is published.
  std::lock_guard lock(cancelMutex_);
  handle_ = opened;
  family_ = family;
  timeoutMs_ = timeoutMs;
  if (cancelled_ && cancel_ != nullptr) cancel_(handle_);
  return true;
}

std::uint32_t PortPing::Ping(const IpAddress& destination, std::uint8_t ttl, std::uint16_t dataSize,
                             std::uint32_t timeoutMs, platform::ICMP_ECHO_REPLY& reply,
                             platform::ICMPV6_ECHO_REPLY& reply6, std::uint32_t& error) {
  const int family = destination.Family() == AF_INET6 ? AF_INET6 : AF_INET;
  if (!Ready(family, timeoutMs, error)) return 0;
  {
    // Needed for a reused prober, where Ready returns early without looking at the flag.
    std::lock_guard lock(cancelMutex_);
    if (cancelled_) {
      error = platform::ERROR_OPERATION_ABORTED;
      return 0;
    }
  }

  std::vector<unsigned char> payload(dataSize, kPayloadByte);
  platform::IP_OPTION_INFORMATION options{};
  options.Ttl = ttl;
  platform::ICMP_PROBE_SENT sent{};
  // A fresh number for each request, so that a late answer to an earlier one that timed out is
  // passed over below.
  const std::uint16_t sequence = ++sequence_;
  sockaddr_in6 to6{};
  sockaddr_in to4{};
  const sockaddr* to = nullptr;
  std::uint32_t toSize = 0;
  if (family == AF_INET6) {
    to6 = destination.V6();
    to = reinterpret_cast<const sockaddr*>(&to6);
    toSize = sizeof to6;
  } else {
    to4.sin_family = AF_INET;
    to4.sin_addr.s_addr = destination.V4();
    to = reinterpret_cast<const sockaddr*>(&to4);
    toSize = sizeof to4;
  }
  if (send_(handle_, to, toSize, payload.data(), dataSize, &options, 0, sequence, &sent) == 0) {
    error = platform::GetLastError();
    return 0;
  }

  const int fd = descriptor_(handle_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<unsigned char> record(sizeof(platform::ICMPV6_ECHO_REPLY) + sizeof(platform::ICMP_ECHO_REPLY));
  for (;;) {
    platform::ICMP_PROBE_ANSWER answer{};
    while (take_(handle_, record.data(), static_cast<std::uint32_t>(record.size()), &answer) != 0) {
      if (answer.Sequence != sequence) continue;
      const std::int64_t rttNs = answer.ReceivedNs - sent.SentNs;
      // An answer stamped before the send is passed over, which also keeps the unsigned conversion
      // below from wrapping.
      if (rttNs < 0) continue;
      // Whole milliseconds, cut off: 12,999,999 ns gives 12, and anything under a millisecond
      // gives 0.
      const auto ms = static_cast<std::uint32_t>(rttNs / 1000000);
      if (family == AF_INET6) {
        std::memcpy(&reply6, record.data(), sizeof reply6);
        reply6.RoundTripTime = ms;
      } else {
        std::memcpy(&reply, record.data(), sizeof reply);
        reply.RoundTripTime = ms;
      }
      return 1;
    }
    // Read straight after the failed take, before another call can replace it; IP_PENDING means no
    // answer yet, any other reason ends the request.
    if (const std::uint32_t reason = platform::GetLastError(); reason != platform::IP_PENDING) {
      error = reason;
      return 0;
    }
    // Looked at only after the answers are drained, so one that came during the last poll still
    // counts.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    // Rounded up, so that the wait never ends just before its deadline.
    poll(&ready, 1, static_cast<int>(left.count()) + 1);
  }
  error = platform::IP_REQ_TIMED_OUT;
  return 0;
}
