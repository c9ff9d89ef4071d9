#include "platform/icmp/EchoSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/Kernel.h"
#include "platform/icmp/IcmpStatus.h"

namespace platform::icmp {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the largest IPv4 datagram a raw socket can hand over.
constexpr std::size_t kReceiveSize = 65536;
// The raw socket sees every ICMP packet of the host; give it room for bursts.
constexpr int kRawReceiveBuffer = 1 << 20;

// Identifiers of the raw handles that are open in this process, so that no two
// of them ever share one: a raw socket tells its answers from the others' by
// the identifier alone (and the sequence).
class IdentifierPool {
 public:
  static IdentifierPool& Instance() {
    static IdentifierPool pool;
    return pool;
  }

  std::optional<std::uint16_t> Take() {
    std::lock_guard lock(mutex_);
    for (std::size_t tried = 0; tried < used_.size(); ++tried) {
      std::uint16_t const id = next_++;
      if (!used_[id]) {
        used_[id] = true;
        return id;
      }
    }
    return std::nullopt;
  }

  void Give(std::uint16_t id) {
    std::lock_guard lock(mutex_);
    used_[id] = false;
  }

 private:
  IdentifierPool() : used_(65536, false), next_(static_cast<std::uint16_t>(std::random_device{}())) {}

  std::mutex mutex_;
  std::vector<bool> used_;
  std::uint16_t next_;
};

void SetOption(int fd, int level, int name, int value) {
  // Best effort: each of these only refines what the socket reports.
  (void)setsockopt(fd, level, name, &value, sizeof value);
}

int OpenDatagram() {
  int const fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -1;
  // ICMP errors about our requests come on the error queue; the TTL and TOS of
  // what arrives come as control messages.
  int const on = 1;
  if (setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) {
    int const err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  SetOption(fd, SOL_IP, IP_RECVTTL, 1);
  SetOption(fd, SOL_IP, IP_RECVTOS, 1);
  return fd;
}

// The identifier the kernel gives the datagram socket's requests (their
// "port"); binding to port 0 makes it choose one now.
std::optional<std::uint16_t> BindDatagram(int fd) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || length < sizeof bound) {
    return std::nullopt;
  }
  return ntohs(bound.sin_port);
}

int OpenRaw() {
  int const fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -1;
  // Let through only the types that can answer an echo request.
  icmp_filter filter{};
  filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                  (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
  (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kRawReceiveBuffer, sizeof kRawReceiveBuffer) != 0) {
    SetOption(fd, SOL_SOCKET, SO_RCVBUF, kRawReceiveBuffer);
  }
  return fd;
}

// A socket filter that keeps only the packets about this identifier: echo
// replies carrying it and errors quoting a request that carried it. Only a
// load shedder (every raw socket of the host gets a copy of every ICMP packet);
// the parser checks what passes in full. A load beyond the packet drops it.
void AttachIdentifierFilter(int fd, std::uint16_t id) {
  sock_filter code[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                // X = outer header length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                 // A = ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 2),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                 // A = reply identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 7, 8),
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                 // A = quoted version and IHL
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0f),
      BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),                // A = quoted header length
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
      BPF_STMT(BPF_MISC | BPF_TAX, 0),                       // X = outer + quoted header length
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 12),                // A = quoted request identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0x40000),                    // keep all of it
      BPF_STMT(BPF_RET | BPF_K, 0),                          // drop
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

std::uint32_t ElapsedMs(Clock::time_point from, Clock::time_point to) {
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms <= 0 ? 0u : static_cast<std::uint32_t>(std::min<long long>(ms, UINT32_MAX));
}

// Takes the control messages a datagram socket adds: the TTL and TOS of the
// packet read, and the extended error of an error-queue entry.
struct ControlMessages {
  std::optional<std::uint8_t> ttl;
  std::optional<std::uint8_t> tos;
  Bytes extendedError;
};

ControlMessages ReadControl(msghdr& msg) {
  ControlMessages out;
  auto const* end = static_cast<const std::uint8_t*>(msg.msg_control) + msg.msg_controllen;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_len < CMSG_LEN(0)) continue;
    auto const* payload = reinterpret_cast<const std::uint8_t*>(CMSG_DATA(c));
    if (payload > end) break;
    std::size_t const length =
        std::min<std::size_t>(c->cmsg_len - CMSG_LEN(0), static_cast<std::size_t>(end - payload));
    if (c->cmsg_type == IP_TTL && length >= sizeof(int)) {
      int ttl;
      std::memcpy(&ttl, payload, sizeof ttl);
      if (ttl >= 0 && ttl <= 255) out.ttl = static_cast<std::uint8_t>(ttl);
    } else if (c->cmsg_type == IP_TOS && length >= 1) {
      out.tos = payload[0];
    } else if (c->cmsg_type == IP_RECVERR) {
      out.extendedError = Bytes(payload, length);
    }
  }
  return out;
}

void WriteReply(const IcmpPacket& answer, std::uint32_t rtt, void* reply, std::uint32_t replySize) {
  ICMP_ECHO_REPLY record{};
  record.Address = answer.source;
  record.Status = StatusOfAnswer(answer.type, answer.code);
  record.RoundTripTime = rtt;
  std::size_t const room = replySize - sizeof record;
  std::size_t const copied = std::min<std::size_t>({answer.data.size(), room, UINT16_MAX});
  record.DataSize = static_cast<std::uint16_t>(copied);
  record.Data = sizeof record;  // the data follows the record
  record.Options.Ttl = answer.ttl.value_or(0);
  record.Options.Tos = answer.tos.value_or(0);
  auto* out = static_cast<std::uint8_t*>(reply);
  std::memcpy(out, &record, sizeof record);
  if (copied != 0) std::memcpy(out + sizeof record, answer.data.data(), copied);
}

}  // namespace

std::unique_ptr<EchoSocket> EchoSocket::Open(std::uint32_t& status) {
  status = IP_SUCCESS;
  if (int const fd = OpenDatagram(); fd >= 0) {
    // Without a bound identifier the kernel still picks one at the first send
    // and delivers only that identifier's answers; the sequence then decides.
    return std::unique_ptr<EchoSocket>(new EchoSocket(fd, Kind::Datagram, BindDatagram(fd)));
  }
  // Refused (the group is outside net.ipv4.ping_group_range, or the kernel
  // has no such sockets): a raw socket, where the process may open one.
  int const fd = OpenRaw();
  if (fd < 0) {
    int const err = errno;
    status = (err == EPERM || err == EACCES) ? IP_GENERAL_FAILURE : StatusOfSystemError(err);
    return nullptr;
  }
  auto const id = IdentifierPool::Instance().Take();
  if (!id) {
    close(fd);
    status = IP_NO_RESOURCES;
    return nullptr;
  }
  AttachIdentifierFilter(fd, *id);
  return std::unique_ptr<EchoSocket>(new EchoSocket(fd, Kind::Raw, id));
}

EchoSocket::EchoSocket(int fd, Kind kind, std::optional<std::uint16_t> id)
    : fd_(fd),
      kind_(kind),
      id_(id),
      // A fresh start, so that a late answer meant for an earlier handle with
      // the same identifier is not mistaken for one of ours.
      nextSequence_(static_cast<std::uint16_t>(std::random_device{}())),
      receive_(kReceiveSize) {}

EchoSocket::~EchoSocket() {
  close(fd_);
  if (kind_ == Kind::Raw && id_) IdentifierPool::Instance().Give(*id_);
}

bool EchoSocket::ApplyOptions(const IP_OPTION_INFORMATION* options, std::uint32_t& status) {
  // No option record: the system's defaults, as for a plain request.
  int const ttl = options ? options->Ttl : -1;
  int const tos = options ? options->Tos : 0;
  int const pmtu = (options && (options->Flags & IP_FLAG_DF)) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  if (setsockopt(fd_, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
      setsockopt(fd_, SOL_IP, IP_TOS, &tos, sizeof tos) != 0 ||
      setsockopt(fd_, SOL_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) {
    status = StatusOfSystemError(errno);
    return false;
  }
  return true;
}

std::optional<IcmpPacket> EchoSocket::ReadOne(bool errorQueue, bool& more) {
  more = true;
  sockaddr_in from{};
  iovec iov{receive_.data(), receive_.size()};
  alignas(cmsghdr) std::uint8_t control[256];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;

  ssize_t const n = recvmsg(fd_, &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
  if (n < 0) {
    // EAGAIN: nothing left. Anything else is a pending socket error (an ICMP
    // error that the error queue holds as well), reported once by a plain read
    // and consumed by it; more may follow.
    more = errno != EAGAIN && errno != EWOULDBLOCK;
    return std::nullopt;
  }
  if ((msg.msg_flags & MSG_TRUNC) != 0) return std::nullopt;
  Bytes const bytes(receive_.data(), static_cast<std::size_t>(n));
  bool const haveFrom = msg.msg_namelen >= sizeof from && from.sin_family == AF_INET;

  if (kind_ == Kind::Raw) {
    auto packet = ParseIpPacket(bytes);
    if (packet && !packet->checksumOk) return std::nullopt;
    return packet;
  }

  if ((msg.msg_flags & MSG_CTRUNC) != 0) return std::nullopt;
  ControlMessages const cm = ReadControl(msg);
  std::optional<IcmpPacket> packet;
  if (errorQueue) {
    if (!haveFrom) return std::nullopt;
    packet = ParseQueuedError(cm.extendedError, bytes, from.sin_addr.s_addr);
  } else {
    if (!haveFrom) return std::nullopt;
    packet = ParseIcmpMessage(bytes, from.sin_addr.s_addr);
    if (packet && !packet->checksumOk) return std::nullopt;
  }
  if (packet) {
    packet->ttl = cm.ttl;
    packet->tos = cm.tos;
  }
  return packet;
}

std::optional<IcmpPacket> EchoSocket::ReadAnswer(const EchoRequestKey& key, bool errorQueue) {
  // A bound on the reads of one round, so that a flood cannot hold the wait
  // past its deadline: the caller polls again and checks the clock.
  for (int reads = 0; reads < 1024; ++reads) {
    bool more = false;
    auto packet = ReadOne(errorQueue, more);
    if (packet && AnswersRequest(*packet, key)) return packet;
    if (!more) break;
  }
  return std::nullopt;
}

void EchoSocket::DiscardPending() {
  for (bool errorQueue : {false, true}) {
    if (kind_ == Kind::Raw && errorQueue) break;
    for (int reads = 0; reads < 4096; ++reads) {
      bool more = false;
      (void)ReadOne(errorQueue, more);
      if (!more) break;
    }
  }
}

std::uint32_t EchoSocket::SendEcho(std::uint32_t destination, const void* data, std::uint16_t size,
                                   const IP_OPTION_INFORMATION* options, void* reply,
                                   std::uint32_t replySize, std::uint32_t timeoutMs) {
  if (reply == nullptr || (data == nullptr && size != 0)) {
    SetLastError(IP_BAD_REQ);
    return 0;
  }
  if (replySize < sizeof(ICMP_ECHO_REPLY) + size) {
    SetLastError(IP_BUF_TOO_SMALL);
    return 0;
  }
  std::uint32_t status = IP_SUCCESS;
  if (!ApplyOptions(options, status)) {
    SetLastError(status);
    return 0;
  }
  DiscardPending();

  EchoRequestKey key;
  key.id = id_;
  key.sequence = nextSequence_++;
  key.destination = destination;

  packet_.assign(kIcmpHeaderSize + size, 0);
  packet_[0] = kIcmpEchoRequest;
  packet_[4] = static_cast<std::uint8_t>(id_.value_or(0) >> 8);
  packet_[5] = static_cast<std::uint8_t>(id_.value_or(0));
  packet_[6] = static_cast<std::uint8_t>(key.sequence >> 8);
  packet_[7] = static_cast<std::uint8_t>(key.sequence);
  if (size != 0) std::memcpy(packet_.data() + kIcmpHeaderSize, data, size);
  std::uint16_t const sum = InternetChecksum(packet_);
  packet_[2] = static_cast<std::uint8_t>(sum >> 8);
  packet_[3] = static_cast<std::uint8_t>(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;

  Clock::time_point const sent = Clock::now();
  ssize_t rc;
  do {
    rc = sendto(fd_, packet_.data(), packet_.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    SetLastError(StatusOfSystemError(errno));
    return 0;
  }

  Clock::time_point const deadline = sent + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Clock::time_point const now = Clock::now();
    auto const left = std::max(Clock::duration::zero(), deadline - now);
    auto const secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec wait{static_cast<time_t>(secs.count()),
                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
    pollfd p{fd_, POLLIN, 0};
    int const ready = ppoll(&p, 1, &wait, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;  // a signal: wait on for what is left
      SetLastError(StatusOfSystemError(errno));
      return 0;
    }
    if (ready > 0) {
      if ((p.revents & POLLNVAL) != 0) {
        SetLastError(IP_GENERAL_FAILURE);
        return 0;
      }
      std::optional<IcmpPacket> answer;
      if (kind_ == Kind::Datagram && (p.revents & POLLERR) != 0) answer = ReadAnswer(key, true);
      if (!answer && (p.revents & (POLLIN | POLLERR)) != 0) answer = ReadAnswer(key, false);
      if (answer) {
        WriteReply(*answer, ElapsedMs(sent, Clock::now()), reply, replySize);
        return 1;
      }
    }
    if (Clock::now() >= deadline) {
      SetLastError(IP_REQ_TIMED_OUT);
      return 0;
    }
  }
}

}  // namespace platform::icmp
