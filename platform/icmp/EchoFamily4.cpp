// IPv4 for the echo socket: ICMP datagram and raw sockets, TTL and TOS, the
// IPv4 parser and the ICMP_ECHO_REPLY record.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/icmp/EchoFamily.h"
#include "platform/icmp/IcmpStatus.h"

namespace platform::icmp {

namespace {

// Room for bursts: the raw socket sees every ICMP packet of the host, and a
// flood of answers aimed at a datagram socket's identifier fills its queue.
constexpr int kReceiveBuffer = 1 << 20;

}  // namespace

void SetReceiveBuffer(int fd) {
  // Beyond net.core.rmem_max only with CAP_NET_ADMIN; otherwise up to it.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0) {
    SetOption(fd, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
  }
}

void SetOption(int fd, int level, int name, int value) {
  // Best effort: each of these only refines what the socket reports.
  (void)setsockopt(fd, level, name, &value, sizeof value);
}

int CloseKeepingErrno(int fd) {
  int const err = errno;
  close(fd);
  errno = err;
  return -1;
}

int Ipv4Family::OpenDatagram() {
  int const fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -1;
  // ICMP errors about our requests come on the error queue; the TTL and TOS of
  // what arrives come as control messages.
  int const on = 1;
  if (setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) return CloseKeepingErrno(fd);
  SetOption(fd, SOL_IP, IP_RECVTTL, 1);
  SetOption(fd, SOL_IP, IP_RECVTOS, 1);
  SetReceiveBuffer(fd);
  return fd;
}

// The identifier the kernel gives the datagram socket's requests (their
// "port"); binding to port 0 makes it choose one now.
std::optional<std::uint16_t> Ipv4Family::BindDatagram(int fd) {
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

// ICMP datagram sockets may share an identifier unless one of them refuses
// to (their protocol lets them by default), and the kernel hands an answer to
// one of them only: a request's socket refuses, so that its bind fails with
// EADDRINUSE where another socket has the identifier, and no other can join.
bool Ipv4Family::BindIdentifier(int fd, std::uint16_t id) {
  SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(id);
  return bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
}

// IPv4 has no flow label: the addresses and the ICMP header make the flow.
void Ipv4Family::SetFlowLabel(int, sockaddr_in&, std::uint32_t) {}

bool Ipv4Family::LeaseFlowLabel(int, const sockaddr_in&, std::uint32_t) { return false; }

int Ipv4Family::OpenRaw() {
  int const fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -1;
  // Let through only the types that can answer an echo request.
  icmp_filter filter{};
  filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                  (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
  (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  SetReceiveBuffer(fd);
  return fd;
}

// A socket filter that keeps only the packets about this identifier: echo
// replies carrying it and errors quoting a request that carried it. Only a
// load shedder (every raw socket of the host gets a copy of every ICMP packet);
// the parser checks what passes in full. A load beyond the packet drops it.
void Ipv4Family::AttachIdentifierFilter(int fd, std::uint16_t id) {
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

// The flow's twin of the filter above: identifier plus sequence, modulo
// 0xffff as the checksum adds them, must be the flow's sum, and the sequence
// one of the handle's block. It stays while the block lasts, so that a
// request needs no filter of its own, and the other handles of the flow (the
// other hops of a trace) get none of this one's answers.
void Ipv4Family::AttachFlowFilter(int fd, std::uint16_t sum, std::uint16_t first, std::uint16_t count) {
  sock_filter code[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                // X = outer header length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                 // A = ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 6),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 6),                 // M[1] = reply sequence
      BPF_STMT(BPF_ST, 1),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                 // A = reply identifier
      BPF_STMT(BPF_LDX | BPF_MEM, 1),
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                // A = identifier + sequence
      BPF_STMT(BPF_JMP | BPF_JA, 10),
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                 // A = quoted version and IHL
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0f),
      BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),                // A = quoted header length
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
      BPF_STMT(BPF_MISC | BPF_TAX, 0),                       // X = outer + quoted header length
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 14),                // M[1] = quoted request sequence
      BPF_STMT(BPF_ST, 1),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 12),                // A = quoted request identifier
      BPF_STMT(BPF_LDX | BPF_MEM, 1),
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                // A = identifier + sequence
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, 0xffff),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, sum, 0, 5),
      BPF_STMT(BPF_LD | BPF_MEM, 1),                         // A = sequence - first, modulo 0xffff
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_K, 0xffffu - first),
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, 0xffff),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, count, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0x40000),                    // keep all of it
      BPF_STMT(BPF_RET | BPF_K, 0),                          // drop
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

bool Ipv4Family::ApplyOptions(int fd, const IP_OPTION_INFORMATION* options, std::uint32_t& status) {
  // No option record: the system's defaults, as for a plain request.
  int const ttl = options ? options->Ttl : -1;
  int const tos = options ? options->Tos : 0;
  int const pmtu = (options && (options->Flags & IP_FLAG_DF)) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  if (setsockopt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
      setsockopt(fd, SOL_IP, IP_TOS, &tos, sizeof tos) != 0 ||
      setsockopt(fd, SOL_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) {
    status = StatusOfSystemError(errno);
    return false;
  }
  return true;
}

void Ipv4Family::ReadControl(int level, int type, Bytes payload, ControlMessages& out) {
  if (level != SOL_IP) return;
  if (type == IP_TTL && payload.size() >= sizeof(int)) {
    int ttl;
    std::memcpy(&ttl, payload.data(), sizeof ttl);
    if (ttl >= 0 && ttl <= 255) out.ttl = static_cast<std::uint8_t>(ttl);
  } else if (type == IP_TOS && !payload.empty()) {
    out.tos = payload[0];
  } else if (type == IP_RECVERR) {
    out.extendedError = payload;
  }
}

bool Ipv4Family::IsAddress(const sockaddr_storage& from, socklen_t length) {
  return length >= sizeof(sockaddr_in) && from.ss_family == AF_INET;
}

std::optional<IcmpPacket> Ipv4Family::ParseRaw(Bytes received, const sockaddr_in&) {
  return ParseIpPacket(received);
}

std::optional<IcmpPacket> Ipv4Family::ParseMessage(Bytes received, const sockaddr_in& from) {
  return ParseIcmpMessage(received, from.sin_addr.s_addr);
}

std::optional<IcmpPacket> Ipv4Family::ParseQueuedError(Bytes extendedError, Bytes quoted, const sockaddr_in& to) {
  return icmp::ParseQueuedError(extendedError, quoted, to.sin_addr.s_addr);
}

void Ipv4Family::SetDestination(EchoRequestKey& key, const sockaddr_in& to) { key.destination = to.sin_addr.s_addr; }

std::size_t Ipv4Family::SourceControl(const sockaddr_in*, std::uint8_t*) { return 0; }

namespace {

// Appends one control message of `level` and `type` with an int value.
std::size_t PutInt(std::uint8_t* room, std::size_t at, int level, int type, int value) {
  auto* c = reinterpret_cast<cmsghdr*>(room + at);
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(sizeof value);
  std::memcpy(CMSG_DATA(c), &value, sizeof value);
  return at + CMSG_SPACE(sizeof value);
}

}  // namespace

std::size_t PutHopControl(std::uint8_t* room, int level, int ttlType, int tosType,
                          const IP_OPTION_INFORMATION* options) {
  if (options == nullptr) return 0;
  static_assert(2 * CMSG_SPACE(sizeof(int)) <= kHopControlRoom);
  std::memset(room, 0, kHopControlRoom);
  std::size_t const at = PutInt(room, 0, level, ttlType, options->Ttl);
  return PutInt(room, at, level, tosType, options->Tos);
}

std::size_t Ipv4Family::HopControl(const IP_OPTION_INFORMATION* options, std::uint8_t* room) {
  return PutHopControl(room, SOL_IP, IP_TTL, IP_TOS, options);
}

bool Ipv4Family::SetDontFragment(int fd, bool on) {
  int const pmtu = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  return setsockopt(fd, SOL_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) == 0;
}

void Ipv4Family::CopyTarget(const IcmpPacket& packet, std::uint8_t* out) {
  std::memset(out, 0, 16);
  std::memcpy(out, &packet.target, sizeof packet.target);
}

std::size_t Ipv4Family::ReplyRecordSize() { return sizeof(ICMP_ECHO_REPLY); }

void Ipv4Family::WriteReply(const IcmpPacket& answer, std::uint32_t rtt, void* reply, std::uint32_t replySize) {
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

}  // namespace platform::icmp
