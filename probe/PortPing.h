// The echo client's requests when it probes with UDP or TCP (ProbeKind.h):
// one blocking request at a time through a port prober of the helper module
// (IcmpApi.h, IcmpOpenPortProber), opened for the destination's family by the
// first request. Its reply record is the one an echo request would have:
// the node that answered, the status of what it said and the round-trip time
// in whole milliseconds, from the kernel's times of the send and the answer.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/IcmpApi.h"
#include "platform/Module.h"
#include "probe/IpAddress.h"
#include "probe/ProbeKind.h"

class PortPing {
 public:
  // The helper module the echo client loaded; `kind` not echo.
  PortPing(platform::HMODULE module, ProbeKind kind);
  ~PortPing();
  PortPing(const PortPing&) = delete;
  PortPing& operator=(const PortPing&) = delete;

  const ProbeKind& Kind() const { return kind_; }

  // Sends one probe to `destination` with this TTL and `dataSize` bytes of
  // payload (UDP) and waits up to `timeoutMs` for its answer: 1 with the
  // reply record in `reply` (IPv4) or `reply6`, else 0 with the reason (an
  // IP_STATUS code) in `error`.
  std::uint32_t Ping(const IpAddress& destination, std::uint8_t ttl, std::uint16_t dataSize,
                     std::uint32_t timeoutMs, platform::ICMP_ECHO_REPLY& reply, platform::ICMPV6_ECHO_REPLY& reply6,
                     std::uint32_t& error);

  // Any thread: ends a Ping in flight at once, and makes every later one
  // fail at once (ERROR_OPERATION_ABORTED).
  void Cancel() noexcept;

 private:
  // The prober of `family` with this timeout, opened on first use (again
  // when the timeout changes); false with the helper's reason.
  bool Ready(int family, std::uint32_t timeoutMs, std::uint32_t& error);
  void CloseProber() noexcept;

  ProbeKind kind_;
  platform::IcmpOpenPortProberProc open_ = nullptr;
  platform::IcmpCloseHandleProc close_ = nullptr;
  platform::IcmpCancelHandleProc cancel_ = nullptr;
  platform::IcmpProberDescriptorProc descriptor_ = nullptr;
  platform::IcmpProberSendProc send_ = nullptr;
  platform::IcmpProberTakeProc take_ = nullptr;
  platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
  int family_ = 0;
  std::uint32_t timeoutMs_ = 0;
  std::uint16_t sequence_ = 0;
  // Guards the handle's opening against a cancel from another thread.
  std::mutex cancelMutex_;
  bool cancelled_ = false;
};
