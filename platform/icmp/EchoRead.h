// The one read of what an echo socket of either kind receives: a datagram or
// raw socket's next packet (or error-queue entry) parsed by its family, with
// the control messages that came with it. Shared by the echo handle
// (EchoSocket.h) and the prober (EchoProber.h).
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/icmp/EchoFamily.h"

namespace platform::icmp {

// Takes the control messages the socket added to what was read: the family's
// own, and the kernel's time of arrival (SO_TIMESTAMPNS).
template <class Family>
ControlMessages ReadControl(msghdr& msg) {
  ControlMessages out;
  auto const* end = static_cast<const std::uint8_t*>(msg.msg_control) + msg.msg_controllen;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_len < CMSG_LEN(0)) continue;
    auto const* payload = reinterpret_cast<const std::uint8_t*>(CMSG_DATA(c));
    if (payload > end) break;
    std::size_t const length =
        std::min<std::size_t>(c->cmsg_len - CMSG_LEN(0), static_cast<std::size_t>(end - payload));
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && length >= sizeof(timespec)) {
      timespec at;
      std::memcpy(&at, payload, sizeof at);
      out.receivedNs = static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
      continue;
    }
    Family::ReadControl(c->cmsg_level, c->cmsg_type, Bytes(payload, length), out);
  }
  return out;
}

// Reads one packet from `fd` (its error queue with `errorQueue`) into
// `buffer` and parses it as the family's raw or datagram form. `more` is false
// once nothing is left. The control messages read are in `control`.
template <class Family>
std::optional<typename Family::Packet> ReadEchoPacket(int fd, bool raw, bool errorQueue,
                                                      std::vector<std::uint8_t>& buffer, bool& more,
                                                      ControlMessages& control) {
  using Packet = typename Family::Packet;
  using SocketAddress = typename Family::SocketAddress;
  more = true;
  control = ControlMessages{};
  sockaddr_storage from{};
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::uint8_t room[256];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = room;
  msg.msg_controllen = sizeof room;

  ssize_t const n = recvmsg(fd, &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
  if (n < 0) {
    // EAGAIN: nothing left. Anything else is a pending socket error (an ICMP
    // error that the error queue holds as well), reported once by a plain read
    // and consumed by it; more may follow.
    more = errno != EAGAIN && errno != EWOULDBLOCK;
    return std::nullopt;
  }
  if ((msg.msg_flags & MSG_TRUNC) != 0) return std::nullopt;
  Bytes const bytes(buffer.data(), static_cast<std::size_t>(n));
  bool const haveFrom = Family::IsAddress(from, msg.msg_namelen);
  if (!haveFrom) return std::nullopt;
  SocketAddress address{};
  std::memcpy(&address, &from, sizeof address);
  bool const controlWhole = (msg.msg_flags & MSG_CTRUNC) == 0;
  if (controlWhole) control = ReadControl<Family>(msg);

  std::optional<Packet> packet;
  if (raw) {
    packet = Family::ParseRaw(bytes, address);
    if (packet && !packet->checksumOk) return std::nullopt;
    // A raw socket of a family without the IP header in what it reads gives
    // the hop limit as a control message.
    if (packet && !packet->ttl && controlWhole) {
      packet->ttl = control.ttl;
      packet->tos = control.tos;
    }
    return packet;
  }
  if (!controlWhole) return std::nullopt;
  if (errorQueue) {
    packet = Family::ParseQueuedError(control.extendedError, bytes, address);
  } else {
    packet = Family::ParseMessage(bytes, address);
    if (packet && !packet->checksumOk) return std::nullopt;
  }
  if (packet) {
    packet->ttl = control.ttl;
    packet->tos = control.tos;
  }
  return packet;
}

}  // namespace platform::icmp
