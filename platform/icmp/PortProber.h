// A port prober of the helper module (IcmpApi.h, IcmpOpenPortProber): sends
// UDP datagrams or TCP connection requests to one port of a destination, each
// with its own TTL, without any privilege, and hands over what answered each:
// a router's time-exceeded, the destination's port unreachable, its UDP
// answer, its SYN-ACK or RST, any other ICMP report.
//
// Each probe goes from a socket of its own (a datagram socket, or a TCP socket
// connecting without blocking), with IP_RECVERR / IPV6_RECVERR on, so that the
// kernel matches each ICMP report to its probe and queues it, with the
// reporter's address and the kernel's time of its arrival, on that socket's
// error queue. The price: each probe leaves from a source port of its own,
// and so travels on a flow of its own (routers that balance per flow hash the
// ports). The destination port stays the one given. A TCP socket is closed
// with a reset (SO_LINGER {1, 0}) as soon as its answer came, and every socket
// without an answer once its timeout has passed, so that the kernel stops
// repeating its SYN. The descriptor to poll is an epoll set of every socket.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/IcmpApi.h"

namespace platform::icmp {

class PortProber {
 public:
  // `protocol` IPPROTO_UDP or IPPROTO_TCP, `family` AF_INET or AF_INET6; null
  // with the reason in `status` (IP_BAD_REQ for another protocol or family,
  // IP_TCP_NEEDS_NEWER_KERNEL for TCP on a kernel before 5.8).
  static std::unique_ptr<PortProber> Open(int family, int protocol, std::uint16_t port, std::uint32_t timeoutMs,
                                          std::uint32_t& status);
  ~PortProber();
  PortProber(const PortProber&) = delete;
  PortProber& operator=(const PortProber&) = delete;

  using SocketAddress = sockaddr_storage;
  int Family() const { return family_; }
  int Descriptor() const { return epollFd_; }

  // Sends one probe to `destination` (its port replaced by the prober's) with
  // the TTL of `options` (null: the system's); a UDP probe carries `data`.
  // 1 with `sentNs`, else 0 with the reason as the thread's last error.
  int Send(const sockaddr* destination, socklen_t size, const void* data, std::uint16_t dataSize,
           const IP_OPTION_INFORMATION* options, std::uint16_t sequence, std::int64_t& sentNs);
  // The next answer, never blocking: 1 with its reply record (RoundTripTime
  // 0, no data) and its sequence, destination and time; 0 with IP_PENDING,
  // or ERROR_OPERATION_ABORTED after Cancel.
  std::uint32_t Take(void* reply, std::uint32_t replySize, ICMP_PROBE_ANSWER& answer);
  // Any thread: makes the descriptor readable and every later take fail.
  void Cancel() noexcept;

 private:
  PortProber(int family, int protocol, std::uint16_t port, std::uint32_t timeoutMs, int epollFd, int wakeFd);
  struct Probe {
    std::uint16_t sequence = 0;
    std::int64_t sentNs = 0;
    sockaddr_storage to{};
  };
  // What the socket `fd` of `probe` has to say: true with the answer's status,
  // sender and time when it answered.
  bool Read(int fd, const Probe& probe, std::uint32_t& status, std::uint8_t* sender, std::int64_t& receivedNs);
  void Close(int fd) noexcept;
  // Closes every socket whose timeout has passed.
  void Expire(std::int64_t nowNs) noexcept;
  void WriteReply(std::uint32_t status, const std::uint8_t* sender, void* reply, std::uint32_t replySize) const;

  int family_;
  int protocol_;
  std::uint16_t port_;
  std::int64_t timeoutNs_;
  int epollFd_;
  int wakeFd_;
  std::atomic<bool> cancelled_{false};
  std::unordered_map<int, Probe> probes_;  // by socket
  // The probes by time sent, for their timeouts; an entry whose socket has
  // been closed (and its number perhaps reused) no longer matches its probe.
  struct Sent {
    int fd;
    std::uint16_t sequence;
    std::int64_t sentNs;
  };
  std::deque<Sent> order_;
};

}  // namespace platform::icmp
