// The client of the helper's prober (platform/IcmpApi.h, IcmpOpenProber): one
// socket of a family that sends the requests of every hop of a run in rounds,
// each with its own TTL and sequence number, and hands over each answer with
// the kernel's time of its arrival. The rounds loop (HopRoundsLoop.h) keeps
// what is in flight and matches the answers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/IcmpApi.h"
#include "platform/Module.h"
#include "probe/IpAddress.h"
#include "probe/ProbeKind.h"

class EchoProber {
 public:
  // Why a prober could not be had: the echo client's construction message
  // ("Unable to register icmp.dll", "Error loading icmp.dll functions",
  // "Unable to get ping handle") and, for the last, the helper's reason.
  struct Failure {
    std::string message;
    std::uint32_t reason = 0;
  };

  // Loads the echo client's helper module (TEnhICMP::ModuleFileName) and opens
  // a prober of `family` (AF_INET or AF_INET6); null with `failure`. A `kind`
  // other than echo opens the helper's port prober instead, which closes the
  // socket of a probe without answer `timeoutMs` after its send.
  static std::unique_ptr<EchoProber> Open(int family, Failure& failure, ProbeKind kind = {},
                                          std::uint32_t timeoutMs = 0);
  ~EchoProber();
  EchoProber(const EchoProber&) = delete;
  EchoProber& operator=(const EchoProber&) = delete;

  int Family() const { return family_; }
  const ProbeKind& Kind() const { return kind_; }
  int Descriptor() const { return descriptor_; }

  // Sends one echo request of `payloadSize` bytes of X to `destination` (of
  // the prober's family) with this TTL, flow value (0: none) and sequence.
  // True with `sentNs`, the real-time clock's nanoseconds at the send; false
  // with the helper's reason in `error`.
  bool Send(const IpAddress& destination, std::uint16_t payloadSize, std::uint8_t ttl, std::uint32_t flow,
            std::uint16_t sequence, std::int64_t& sentNs, std::uint32_t& error);

  // What came for one of the prober's requests.
  struct Answer {
    std::uint16_t sequence = 0;
    std::int64_t receivedNs = 0;  // the kernel's time of its arrival
    IpAddress destination;        // where the answered request went
    IpAddress replier;            // who answered
    std::uint32_t status = 0;     // the reply record's IP_STATUS
  };
  enum class Taken { Answer, Nothing, Failed };
  // Never blocks: the next answer, Nothing once none is left, Failed with the
  // helper's reason in `error`.
  Taken Take(Answer& answer, std::uint32_t& error);

 private:
  EchoProber() = default;

  int family_ = AF_INET;
  ProbeKind kind_;
  platform::HMODULE module_ = nullptr;
  platform::IcmpCloseHandleProc close_ = nullptr;
  platform::IcmpProberSendProc send_ = nullptr;
  platform::IcmpProberTakeProc take_ = nullptr;
  platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
  int descriptor_ = -1;
  std::vector<unsigned char> payload_;
  std::vector<unsigned char> reply_;
};
