/*
 * Sends UDP or TCP probes to one port, each on its own non-blocking socket, and hands back one
 * answer per successful Take. Send connects a socket, registers it with epoll and records it in
 * probes_ by descriptor and in order_ by sending time. Take asks epoll which sockets have news,
 * Read turns that into a status, sender and time, and WriteReply fills the caller's record. Expire
 * closes what has outlived the timeout without reporting it. Send and Take change these containers
 * without a lock, so they must not overlap; Cancel touches only an atomic flag and an eventfd.
 */
#include "platform/icmp/PortProber.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Kernel.h"
#include "platform/icmp/EchoFamily.h"
#include "platform/icmp/IcmpStatus.h"
#include "platform/icmp/PortProbe.h"

namespace platform::icmp {

namespace {

// Tells the wake eventfd from the probe sockets in epoll's user data. A probe stores its
// non-negative descriptor in a zeroed event, so its 64-bit value cannot be all ones.
constexpr std::uint64_t kWakeMark = ~std::uint64_t{0};
// A bound on the sockets one take looks at, so that a flood cannot hold the
// caller: it is told IP_PENDING and polls again.
constexpr int kEventsPerTake = 64;

// Wall-clock time, the clock SO_TIMESTAMPNS stamps with, so that sending times, kernel receive
// times and the fallback readings can be compared.
std::int64_t RealTimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A failing uname counts as a kernel that is new enough, as an unreadable release does.
bool KernelAllowsTcp() {
  utsname name{};
  if (uname(&name) != 0) return true;
  return KernelQueuesTcpReports(name.release);
}

int Level(int family) { return family == AF_INET6 ? SOL_IPV6 : SOL_IP; }

// The socket of one probe, its options set: errors queued, kernel times, the
// TTL; a TCP one resets its connection when closed.
int OpenProbeSocket(int family, int protocol, const IP_OPTION_INFORMATION* options) {
  int const type = (protocol == IPPROTO_TCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
  int const fd = socket(family, type, protocol);
  if (fd < 0) return -1;
  int const on = 1;
  int const level = Level(family);
  // Without this option the kernel queues no ICMP reports for the socket and Read could name no
  // router, so a failure gives up the probe. errno has to outlive the close, since Send maps it to
  // a status.
  if (setsockopt(fd, level, family == AF_INET6 ? IPV6_RECVERR : IP_RECVERR, &on, sizeof on) != 0)
    return CloseKeepingErrno(fd);
  if (options != nullptr) {
    int const ttl = options->Ttl;
    if (setsockopt(fd, level, family == AF_INET6 ? IPV6_UNICAST_HOPS : IP_TTL, &ttl, sizeof ttl) != 0)
      return CloseKeepingErrno(fd);
  }
  // A failure is tolerated: Read takes its own clock when no stamp arrives.
  SetOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
  if (protocol == IPPROTO_TCP) {
    linger const reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // One repeat of an unanswered SYN at most, should the timeout be long.
    SetOption(fd, IPPROTO_TCP, TCP_SYNCNT, 1);
  }
  return fd;
}

}  // namespace

std::unique_ptr<PortProber> PortProber::Open(int family, int protocol, std::uint16_t port, std::uint32_t timeoutMs,
                                             std::uint32_t& status) {
  status = IP_SUCCESS;
  if ((family != AF_INET && family != AF_INET6) || (protocol != IPPROTO_UDP && protocol != IPPROTO_TCP)) {
    status = IP_BAD_REQ;
    return nullptr;
  }
  // An older kernel would fail the connection without naming the router, so TCP is refused before
  // any descriptor is opened.
  if (protocol == IPPROTO_TCP && !KernelAllowsTcp()) {
    status = IP_TCP_NEEDS_NEWER_KERNEL;
    return nullptr;
  }
  int const epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    status = StatusOfSystemError(errno);
    return nullptr;
  }
  int const wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeMark;
  if (wakeFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
    // errno is read before the closes, which may change it.
    status = StatusOfSystemError(errno);
    if (wakeFd >= 0) close(wakeFd);
    close(epollFd);
    return nullptr;
  }
  return std::unique_ptr<PortProber>(new PortProber(family, protocol, port, timeoutMs, epollFd, wakeFd));
}

// Takes over both descriptors, which the destructor closes. The timeout is widened before the
// multiplication: 5000 ms becomes 5000000000 ns, more than 32 bits hold.
PortProber::PortProber(int family, int protocol, std::uint16_t port, std::uint32_t timeoutMs, int epollFd,
                       int wakeFd)
    : family_(family),
      protocol_(protocol),
      port_(port),
      timeoutNs_(static_cast<std::int64_t>(timeoutMs) * 1000000),
      epollFd_(epollFd),
      wakeFd_(wakeFd) {}

PortProber::~PortProber() {
  for (auto const& [fd, probe] : probes_) close(fd);
  close(wakeFd_);
  close(epollFd_);
}

// The flag is stored before the eventfd is written, so a thread woken through epollFd_ finds it
// set in Take. Nothing here drains the eventfd or clears the flag, so a cancel is permanent. The
// result of the write can be ignored: a full counter means the eventfd is readable already.
void PortProber::Cancel() noexcept {
  cancelled_.store(true, std::memory_order_release);
  std::uint64_t const one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

// Leaves the probe's entry in order_, which Expire drops once it finds no match. References to the
// erased probe are dead afterwards.
void PortProber::Close(int fd) noexcept {
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  probes_.erase(fd);
}

// Entries are in sending order and share one timeout, so the first open probe still in time ends
// the walk. With 1000 ms, a probe stays at 999999999 ns and is closed at 1000000000.
void PortProber::Expire(std::int64_t nowNs) noexcept {
  while (!order_.empty()) {
    Sent const& oldest = order_.front();
    auto const it = probes_.find(oldest.fd);
    // The kernel reuses descriptor numbers, so this one may now belong to a newer probe. Unless
    // sequence and sending time match too, the entry is stale and is only popped.
    bool const same = it != probes_.end() && it->second.sequence == oldest.sequence &&
                      it->second.sentNs == oldest.sentNs;
    if (same && nowNs - oldest.sentNs < timeoutNs_) return;
    if (same) Close(oldest.fd);
    order_.pop_front();
  }
}

int PortProber::Send(const sockaddr* destination, socklen_t size, const void* data, std::uint16_t dataSize,
                     const IP_OPTION_INFORMATION* options, std::uint16_t sequence, std::int64_t& sentNs) {
  socklen_t const wanted = family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (destination == nullptr || size < wanted || destination->sa_family != family_ ||
      (data == nullptr && dataSize != 0)) {
    SetLastError(IP_BAD_REQ);
    return 0;
  }
  // Closing overdue sockets first frees descriptors for the new one.
  Expire(RealTimeNs());
  Probe probe;
  probe.sequence = sequence;
  // The port in this copy is then replaced by port_, so whatever port the caller passed has no
  // effect.
  std::memcpy(&probe.to, destination, wanted);
  if (family_ == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&probe.to)->sin6_port = htons(port_);
  else
    reinterpret_cast<sockaddr_in*>(&probe.to)->sin_port = htons(port_);

  int const fd = OpenProbeSocket(family_, protocol_, options);
  if (fd < 0) {
    SetLastError(StatusOfSystemError(errno));
    return 0;
  }
  auto const* to = reinterpret_cast<const sockaddr*>(&probe.to);
  int rc = 0;
  // Taken before connect, which sends a TCP probe's SYN, so the whole round trip lies after it.
  probe.sentNs = RealTimeNs();
  if (protocol_ == IPPROTO_TCP) {
    rc = connect(fd, to, wanted);
    // The usual result of a non-blocking connect; the outcome arrives later through epoll.
    if (rc != 0 && errno == EINPROGRESS) rc = 0;
  } else {
    // Connected, so that the kernel hands this socket only what concerns its
    // one destination and port.
    rc = connect(fd, to, wanted);
    if (rc == 0) rc = send(fd, data, dataSize, 0) < 0 ? -1 : 0;
  }
  epoll_event ready{};
  // A TCP socket becomes writable once connected; a UDP one always is.
  ready.events = protocol_ == IPPROTO_TCP ? EPOLLOUT | EPOLLERR : EPOLLIN | EPOLLERR;
  ready.data.fd = fd;
  // A failed connect or send skips epoll_ctl, so errno still belongs to the first failure. The
  // probe is not recorded yet, and a plain close is enough.
  if (rc != 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ready) != 0) {
    int const err = errno;
    close(fd);
    SetLastError(StatusOfSystemError(err));
    return 0;
  }
  probes_[fd] = probe;
  order_.push_back({fd, sequence, probe.sentNs});
  sentNs = probe.sentNs;
  return 1;
}

// True means status, sender and receivedNs are set; on false, sender may have been overwritten all
// the same.
bool PortProber::Read(int fd, const Probe& probe, std::uint32_t& status, std::uint8_t* sender,
                      std::int64_t& receivedNs) {
  // The error queue first: a report of an ICMP message about the probe.
  for (;;) {
    std::uint8_t data[64];
    alignas(cmsghdr) std::uint8_t room[512];
    sockaddr_storage from{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = room;
    msg.msg_controllen = sizeof room;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    // Cut-off control data may lack the report. The read has already taken this entry off the
    // queue, so the loop moves on to the next.
    if ((msg.msg_flags & MSG_CTRUNC) != 0) continue;
    std::optional<PortReport> report;
    std::optional<std::int64_t> at;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      // Keeps the subtraction below from wrapping around.
      if (c->cmsg_len < CMSG_LEN(0)) continue;
      std::size_t const length = c->cmsg_len - CMSG_LEN(0);
      auto const* payload = reinterpret_cast<const std::uint8_t*>(CMSG_DATA(c));
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && length >= sizeof(timespec)) {
        timespec stamp;
        std::memcpy(&stamp, payload, sizeof stamp);
        at = static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
      } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                 (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
        report = ParsePortReport(family_, {payload, length});
      }
    }
    if (!report) continue;
    status = report->status;
    std::memcpy(sender, report->sender, 16);
    receivedNs = at.value_or(RealTimeNs());
    return true;
  }

  // The destination's own answer: for UDP a datagram back, for TCP the
  // outcome of the connection request.
  std::memset(sender, 0, 16);
  if (family_ == AF_INET6)
    std::memcpy(sender, &reinterpret_cast<const sockaddr_in6*>(&probe.to)->sin6_addr, 16);
  else
    std::memcpy(sender, &reinterpret_cast<const sockaddr_in*>(&probe.to)->sin_addr, 4);
  if (protocol_ == IPPROTO_UDP) {
    // Only the arrival counts, so one byte is enough and the rest of the datagram is dropped. An
    // empty datagram is an answer too, since only a negative result fails.
    std::uint8_t data[1];
    alignas(cmsghdr) std::uint8_t room[128];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = room;
    msg.msg_controllen = sizeof room;
    if (recvmsg(fd, &msg, MSG_DONTWAIT) < 0) return false;
    std::optional<std::int64_t> at;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
          c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        at = static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
      }
    }
    status = IP_SUCCESS;
    receivedNs = at.value_or(RealTimeNs());
    return true;
  }
  int err = 0;
  socklen_t length = sizeof err;
  // Reading SO_ERROR also clears it, so the outcome can be fetched only once.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return false;
  std::int64_t const now = RealTimeNs();
  if (err == 0) {
    // Writable without an error: connected. The kernel measured the round
    // trip of the SYN and its SYN-ACK (in microseconds) unless it had to
    // repeat the SYN; then the time of this read.
    tcp_info info{};
    socklen_t infoLength = sizeof info;
    int const connected = getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength);
    if (connected != 0 || info.tcpi_state != TCP_ESTABLISHED) return false;
    status = IP_PORT_OPEN;
    // For example, a tcpi_rtt of 12500 microseconds puts the answer 12500000 ns after sentNs.
    receivedNs = info.tcpi_rtt != 0 && info.tcpi_retransmits == 0 && info.tcpi_total_retrans == 0
                     ? probe.sentNs + static_cast<std::int64_t>(info.tcpi_rtt) * 1000
                     : now;
    if (receivedNs > now) receivedNs = now;
    return true;
  }
  // The destination refused the connection itself, so the sender stays the probed address.
  if (err == ECONNREFUSED) {
    status = IP_PORT_CLOSED;
    receivedNs = now;
    return true;
  }
  // Another failure without a report on the queue (a kernel that queues none
  // for TCP, or one that gave up): no answer; the probe times out.
  return false;
}

void PortProber::WriteReply(std::uint32_t status, const std::uint8_t* sender, void* reply,
                            std::uint32_t replySize) const {
  // Clears the whole buffer, including what lies beyond the record.
  std::memset(reply, 0, replySize);
  if (family_ == AF_INET6) {
    ICMPV6_ECHO_REPLY record{};
    std::memcpy(record.Address.sin6_addr, sender, 16);
    record.Status = status;
    std::memcpy(reply, &record, sizeof record);
  } else {
    ICMP_ECHO_REPLY record{};
    std::memcpy(&record.Address, sender, 4);
    record.Status = status;
    record.Data = sizeof record;
    std::memcpy(reply, &record, sizeof record);
  }
}

std::uint32_t PortProber::Take(void* reply, std::uint32_t replySize, ICMP_PROBE_ANSWER& answer) {
  std::uint32_t const room = family_ == AF_INET6 ? sizeof(ICMPV6_ECHO_REPLY) : sizeof(ICMP_ECHO_REPLY);
  if (reply == nullptr || replySize < room) {
    SetLastError(reply == nullptr ? IP_BAD_REQ : IP_BUF_TOO_SMALL);
    return 0;
  }
  if (cancelled_.load(std::memory_order_acquire)) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return 0;
  }
  // The bound is tested between batches of up to 8, so a call that stands at 63 can still look at
  // 71. Epoll is level-triggered here: events left over when an answer returns early are reported
  // again by the next call.
  for (int looked = 0; looked < kEventsPerTake;) {
    epoll_event events[8];
    int const ready = epoll_wait(epollFd_, events, 8, 0);
    if (ready <= 0) break;
    for (int i = 0; i < ready; ++i, ++looked) {
      if (events[i].data.u64 == kWakeMark) continue;
      int const fd = events[i].data.fd;
      auto const it = probes_.find(fd);
      if (it == probes_.end()) continue;
      // A copy, because Close erases the entry while the sequence and address are still needed.
      Probe const probe = it->second;
      std::uint32_t status = 0;
      std::uint8_t sender[16];
      std::int64_t receivedNs = 0;
      bool const answered = Read(fd, probe, status, sender, receivedNs);
      // Answered or not, what woke it is over: a connection that failed
      // without a report, or a datagram that said nothing, ends the probe
      // as unanswered only at its timeout; the socket is of no further use.
      if (!answered && (events[i].events & (EPOLLERR | EPOLLHUP)) == 0) continue;
      Close(fd);
      if (!answered) continue;
      answer = ICMP_PROBE_ANSWER{};
      answer.Sequence = probe.sequence;
      answer.ReceivedNs = receivedNs;
      if (family_ == AF_INET6)
        std::memcpy(answer.Destination, &reinterpret_cast<const sockaddr_in6*>(&probe.to)->sin6_addr, 16);
      else
        std::memcpy(answer.Destination, &reinterpret_cast<const sockaddr_in*>(&probe.to)->sin_addr, 4);
      WriteReply(status, sender, reply, replySize);
      return 1;
    }
  }
  // Runs after the events, so an answer already waiting on an overdue socket can still be
  // delivered by this call.
  Expire(RealTimeNs());
  SetLastError(IP_PENDING);
  return 0;
}

}  // namespace platform::icmp
