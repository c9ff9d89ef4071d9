// A prober of the helper module: one socket of a family that sends the echo
// requests of many callers and hands over each answer with the kernel's time
// of its arrival (IcmpApi.h, IcmpOpenProber). Its requests carry its one
// identifier and the caller's sequence numbers; each one's TTL and TOS go with
// the packet, so one socket serves every hop of a trace. Which requests are in
// flight, and for how long, is the caller's to keep.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/IcmpApi.h"
#include "platform/icmp/EchoFamily.h"

namespace platform::icmp {

template <class Family>
class BasicEchoProber {
 public:
  using SocketAddress = typename Family::SocketAddress;
  using Packet = typename Family::Packet;

  // A datagram socket, else a raw one; null with the reason (an IP_STATUS
  // code) in `status`.
  static std::unique_ptr<BasicEchoProber> Open(std::uint32_t& status);
  ~BasicEchoProber();
  BasicEchoProber(const BasicEchoProber&) = delete;
  BasicEchoProber& operator=(const BasicEchoProber&) = delete;

  int Descriptor() const { return fd_; }
  bool Raw() const { return raw_; }

  // 1 once sent (`sentNs` its time), else 0 with the reason as the thread's
  // last error.
  int Send(const SocketAddress& destination, const void* data, std::uint16_t size,
           const IP_OPTION_INFORMATION* options, std::uint32_t flow, std::uint16_t sequence, std::int64_t& sentNs);
  // The next answer about one of this prober's requests, never blocking: 1, or
  // 0 with IP_PENDING (nothing more came) or the reason it cannot read.
  std::uint32_t Take(void* reply, std::uint32_t replySize, ICMP_PROBE_ANSWER& answer);

 private:
  BasicEchoProber(int fd, bool raw, std::uint16_t id);
  // The answer of `packet` for the caller, when it is about our identifier.
  bool Answers(const Packet& packet) const;

  int fd_;
  bool raw_;
  std::uint16_t id_;
  bool dontFragment_ = false;  // what the socket has
  std::vector<std::uint8_t> packet_;   // request being sent
  std::vector<std::uint8_t> receive_;  // datagram being read
  bool errorQueueFirst_ = true;         // a datagram socket's next read: the error queue, then the other
};

using EchoProber = BasicEchoProber<Ipv4Family>;
using EchoProber6 = BasicEchoProber<Ipv6Family>;

}  // namespace platform::icmp
