// Opens the socket an echo handle or a prober of a family sends from: an
// unprivileged ICMP datagram socket, or a raw ICMP socket where the datagram
// one is refused, with an identifier of the process's pool and the filter
// that keeps what is about it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/IcmpApi.h"
#include "platform/icmp/IcmpStatus.h"
#include "platform/icmp/IdentifierPool.h"

namespace platform::icmp {

struct OpenedEchoSocket {
  int fd = -1;
  bool raw = false;
  // The identifier its requests carry: a raw socket's from the pool (given
  // back when it closes), the one the kernel bound a datagram socket to
  // (unset where it could not tell).
  std::optional<std::uint16_t> id;
};

// Whether a datagram socket failed because this process may not have one (or
// the kernel has none), rather than for want of resources.
inline bool RefusesDatagramSockets(int err) {
  return err == EACCES || err == EPERM || err == EPROTONOSUPPORT || err == EAFNOSUPPORT ||
         err == ESOCKTNOSUPPORT || err == EPROTOTYPE || err == EINVAL;
}

// The socket, or nothing with the reason (an IP_STATUS code) in `status`.
template <class Family>
std::optional<OpenedEchoSocket> OpenEchoSocket(std::uint32_t& status) {
  status = IP_SUCCESS;
  if (int const fd = Family::OpenDatagram(); fd >= 0) {
    // Without a bound identifier the kernel still picks one at the first send
    // and delivers only that identifier's answers; the sequence then decides.
    return OpenedEchoSocket{fd, false, Family::BindDatagram(fd)};
  }
  // Refused (the group is outside net.ipv4.ping_group_range, or the kernel
  // has no such sockets): a raw socket, where the process may open one. Any
  // other failure (no descriptor, no memory) would meet the raw socket too,
  // whose refusal would only hide it: that failure is the reason.
  if (int const err = errno; !RefusesDatagramSockets(err)) {
    status = StatusOfSystemError(err);
    return std::nullopt;
  }
  int const fd = Family::OpenRaw();
  if (fd < 0) {
    int const err = errno;
    status = (err == EPERM || err == EACCES) ? IP_GENERAL_FAILURE : StatusOfSystemError(err);
    return std::nullopt;
  }
  auto const id = IdentifierPool<Family>::Instance().Take();
  if (!id) {
    close(fd);
    status = IP_NO_RESOURCES;
    return std::nullopt;
  }
  // Every raw socket gets a copy of every ICMP packet of the host: the filter
  // keeps (mostly) those about our identifier.
  Family::AttachIdentifierFilter(fd, *id);
  return OpenedEchoSocket{fd, true, id};
}

}  // namespace platform::icmp
