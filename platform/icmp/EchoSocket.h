// One ICMP echo handle of the helper module: its socket and what tells its
// requests' answers apart from every other ICMP packet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/IcmpApi.h"
#include "platform/icmp/IcmpPacket.h"

namespace platform::icmp {

class EchoSocket {
 public:
  enum class Kind { Datagram, Raw };

  // Opens an unprivileged ICMP datagram socket, or a raw ICMP socket where the
  // datagram one is refused. Null when neither can be had; `status` then holds
  // the reason as an IP_STATUS code.
  static std::unique_ptr<EchoSocket> Open(std::uint32_t& status);

  ~EchoSocket();
  EchoSocket(const EchoSocket&) = delete;
  EchoSocket& operator=(const EchoSocket&) = delete;

  Kind kind() const { return kind_; }

  // Sends one echo request and waits up to `timeoutMs` for its answer. On an
  // answer writes one reply record (and the reply data after it) at the start
  // of `reply` and returns 1; otherwise returns 0 and leaves the reason in the
  // thread's last error.
  std::uint32_t SendEcho(std::uint32_t destination, const void* data, std::uint16_t size,
                         const IP_OPTION_INFORMATION* options, void* reply, std::uint32_t replySize,
                         std::uint32_t timeoutMs);

 private:
  EchoSocket(int fd, Kind kind, std::optional<std::uint16_t> id);

  bool ApplyOptions(const IP_OPTION_INFORMATION* options, std::uint32_t& status);
  void DiscardPending();
  // Reads what is waiting; returns the answer to `key` if one was among it.
  std::optional<IcmpPacket> ReadAnswer(const EchoRequestKey& key, bool errorQueue);
  std::optional<IcmpPacket> ReadOne(bool errorQueue, bool& more);

  int fd_;
  Kind kind_;
  std::optional<std::uint16_t> id_;  // the identifier our requests carry
  std::uint16_t nextSequence_;
  std::vector<std::uint8_t> packet_;   // request being sent
  std::vector<std::uint8_t> receive_;  // datagram being read
};

}  // namespace platform::icmp
