// IPv6 for the echo socket: ICMPv6 datagram and raw sockets, hop limit and
// traffic class, the ICMPv6 parser and the ICMPV6_ECHO_REPLY record.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/icmp6.h>
// After the C library's headers, whose in6_addr it then leaves alone.
#include <linux/in6.h>  // flow labels: IPV6_FLOWINFO_SEND, IPV6_FLOWLABEL_MGR

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/icmp/EchoFamily.h"
#include "platform/icmp/IcmpStatus.h"

namespace platform::icmp {

namespace {

// Where a quoted echo request's identifier lies in an ICMPv6 error: after the
// error's own header and the quoted IPv6 header.
constexpr std::uint32_t kQuotedIdentifierOffset = kIcmpHeaderSize + kIp6HeaderSize + 4;

Address6 AddressOf(const in6_addr& address) {
  Address6 a;
  std::memcpy(a.data(), &address, a.size());
  return a;
}

}  // namespace

int Ipv6Family::OpenDatagram() {
  int const fd = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd < 0) return -1;
  // ICMPv6 errors about our requests come on the error queue; the hop limit
  // and traffic class of what arrives come as control messages.
  int const on = 1;
  if (setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on) != 0) return CloseKeepingErrno(fd);
  SetOption(fd, SOL_IPV6, IPV6_RECVHOPLIMIT, 1);
  SetOption(fd, SOL_IPV6, IPV6_RECVTCLASS, 1);
  SetReceiveBuffer(fd);
  return fd;
}

std::optional<std::uint16_t> Ipv6Family::BindDatagram(int fd) {
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || length < sizeof bound) {
    return std::nullopt;
  }
  return ntohs(bound.sin6_port);
}

// As for IPv4: alone on its identifier.
bool Ipv6Family::BindIdentifier(int fd, std::uint16_t id) {
  SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  any.sin6_port = htons(id);
  return bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
}

// The label goes in the destination's flow information, which the socket
// sends once IPV6_FLOWINFO_SEND is on; without it (or with a label of 0) the
// kernel gives each socket a label of its own. Unprivileged datagram sockets
// may send a label without holding a lease on it.
void Ipv6Family::SetFlowLabel(int fd, sockaddr_in6& to, std::uint32_t label) {
  to.sin6_flowinfo = 0;
  if (label == 0) return;
  SetOption(fd, SOL_IPV6, IPV6_FLOWINFO_SEND, 1);
  to.sin6_flowinfo = htonl(label & IPV6_FLOWINFO_FLOWLABEL);
}

bool Ipv6Family::LeaseFlowLabel(int fd, const sockaddr_in6& to, std::uint32_t label) {
  in6_flowlabel_req request{};
  request.flr_dst = to.sin6_addr;
  request.flr_label = htonl(label & IPV6_FLOWINFO_FLOWLABEL);
  request.flr_action = IPV6_FL_A_GET;
  request.flr_flags = IPV6_FL_F_CREATE;
  request.flr_share = IPV6_FL_S_PROCESS;  // every handle of this process sends it
  return setsockopt(fd, SOL_IPV6, IPV6_FLOWLABEL_MGR, &request, sizeof request) == 0;
}

int Ipv6Family::OpenRaw() {
  int const fd = socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd < 0) return -1;
  // Let through only the types that can answer an echo request.
  icmp6_filter filter;
  ICMP6_FILTER_SETBLOCKALL(&filter);
  ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
  ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
  ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
  ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
  ICMP6_FILTER_SETPASS(ICMP6_PARAM_PROB, &filter);
  (void)setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  SetReceiveBuffer(fd);
  // A raw ICMPv6 socket hands over the message without the IPv6 header: the
  // hop limit and traffic class come as control messages.
  SetOption(fd, SOL_IPV6, IPV6_RECVHOPLIMIT, 1);
  SetOption(fd, SOL_IPV6, IPV6_RECVTCLASS, 1);
  return fd;
}

// The IPv6 twin of the IPv4 identifier filter: the socket's filter sees the
// ICMPv6 message from its first byte. Only a load shedder; a quote with
// extension headers (never one of ours) is dropped by it as by the parser.
void Ipv6Family::AttachIdentifierFilter(int fd, std::uint16_t id) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                           // A = ICMPv6 type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIcmp6EchoReply, 0, 2),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                           // A = reply identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 2, 3),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kQuotedIdentifierOffset),     // A = quoted request identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0x40000),                              // keep all of it
      BPF_STMT(BPF_RET | BPF_K, 0),                                    // drop
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

void Ipv6Family::AttachFlowFilter(int fd, std::uint16_t sum, std::uint16_t first, std::uint16_t count) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                           // A = ICMPv6 type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIcmp6EchoReply, 0, 6),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                           // M[1] = reply sequence
      BPF_STMT(BPF_ST, 1),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                           // A = reply identifier
      BPF_STMT(BPF_LDX | BPF_MEM, 1),
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                          // A = identifier + sequence
      BPF_STMT(BPF_JMP | BPF_JA, 5),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kQuotedIdentifierOffset + 2), // M[1] = quoted request sequence
      BPF_STMT(BPF_ST, 1),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kQuotedIdentifierOffset),     // A = quoted request identifier
      BPF_STMT(BPF_LDX | BPF_MEM, 1),
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                          // A = identifier + sequence
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, 0xffff),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, sum, 0, 5),
      BPF_STMT(BPF_LD | BPF_MEM, 1),                                   // A = sequence - first, modulo 0xffff
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_K, 0xffffu - first),
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, 0xffff),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, count, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0x40000),                              // keep all of it
      BPF_STMT(BPF_RET | BPF_K, 0),                                    // drop
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

bool Ipv6Family::ApplyOptions(int fd, const IP_OPTION_INFORMATION* options, std::uint32_t& status) {
  // No option record: the system's defaults, as for a plain request.
  int const hops = options ? options->Ttl : -1;
  int const tclass = options ? options->Tos : -1;
  int const pmtu = (options && (options->Flags & IP_FLAG_DF)) ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT;
  if (setsockopt(fd, SOL_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) != 0 ||
      setsockopt(fd, SOL_IPV6, IPV6_TCLASS, &tclass, sizeof tclass) != 0 ||
      setsockopt(fd, SOL_IPV6, IPV6_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) {
    status = StatusOfSystemError(errno);
    return false;
  }
  return true;
}

void Ipv6Family::ReadControl(int level, int type, Bytes payload, ControlMessages& out) {
  if (level != SOL_IPV6) return;
  if ((type == IPV6_HOPLIMIT || type == IPV6_TCLASS) && payload.size() >= sizeof(int)) {
    int value;
    std::memcpy(&value, payload.data(), sizeof value);
    if (value < 0 || value > 255) return;
    (type == IPV6_HOPLIMIT ? out.ttl : out.tos) = static_cast<std::uint8_t>(value);
  } else if (type == IPV6_RECVERR) {
    out.extendedError = payload;
  }
}

bool Ipv6Family::IsAddress(const sockaddr_storage& from, socklen_t length) {
  return length >= sizeof(sockaddr_in6) && from.ss_family == AF_INET6;
}

std::optional<Icmp6Packet> Ipv6Family::ParseRaw(Bytes received, const sockaddr_in6& from) {
  return ParseIcmp6Message(received, AddressOf(from.sin6_addr));
}

std::optional<Icmp6Packet> Ipv6Family::ParseMessage(Bytes received, const sockaddr_in6& from) {
  return ParseIcmp6Message(received, AddressOf(from.sin6_addr));
}

std::optional<Icmp6Packet> Ipv6Family::ParseQueuedError(Bytes extendedError, Bytes quoted, const sockaddr_in6& to) {
  return ParseQueuedError6(extendedError, quoted, AddressOf(to.sin6_addr));
}

void Ipv6Family::SetDestination(Echo6RequestKey& key, const sockaddr_in6& to) {
  key.destination = AddressOf(to.sin6_addr);
}

std::size_t Ipv6Family::SourceControl(const sockaddr_in6* source, std::uint8_t* room) {
  if (source == nullptr || IN6_IS_ADDR_UNSPECIFIED(&source->sin6_addr)) return 0;
  in6_pktinfo info{};
  info.ipi6_addr = source->sin6_addr;
  info.ipi6_ifindex = source->sin6_scope_id;
  static_assert(CMSG_SPACE(sizeof info) <= kSourceControlRoom);
  cmsghdr header{};
  header.cmsg_len = CMSG_LEN(sizeof info);
  header.cmsg_level = SOL_IPV6;
  header.cmsg_type = IPV6_PKTINFO;
  std::memset(room, 0, CMSG_SPACE(sizeof info));
  std::memcpy(room, &header, sizeof header);
  std::memcpy(room + CMSG_LEN(0), &info, sizeof info);
  return CMSG_SPACE(sizeof info);
}

std::size_t Ipv6Family::HopControl(const IP_OPTION_INFORMATION* options, std::uint8_t* room) {
  return PutHopControl(room, SOL_IPV6, IPV6_HOPLIMIT, IPV6_TCLASS, options);
}

bool Ipv6Family::SetDontFragment(int fd, bool on) {
  int const pmtu = on ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT;
  return setsockopt(fd, SOL_IPV6, IPV6_MTU_DISCOVER, &pmtu, sizeof pmtu) == 0;
}

void Ipv6Family::CopyTarget(const Icmp6Packet& packet, std::uint8_t* out) {
  std::memcpy(out, packet.target.data(), packet.target.size());
}

std::size_t Ipv6Family::ReplyRecordSize() { return sizeof(ICMPV6_ECHO_REPLY); }

void Ipv6Family::WriteReply(const Icmp6Packet& answer, std::uint32_t rtt, void* reply, std::uint32_t replySize) {
  ICMPV6_ECHO_REPLY record{};
  std::memcpy(record.Address.sin6_addr, answer.source.data(), answer.source.size());
  record.Status = StatusOfAnswer6(answer.type, answer.code);
  record.RoundTripTime = rtt;
  std::size_t const room = replySize - sizeof record;
  std::size_t const copied = std::min<std::size_t>(answer.data.size(), room);
  auto* out = static_cast<std::uint8_t*>(reply);
  std::memcpy(out, &record, sizeof record);
  if (copied != 0) std::memcpy(out + sizeof record, answer.data.data(), copied);
}

}  // namespace platform::icmp
