// libFuzzer target of the ICMP packet parser.
//
// Input: byte 0 picks the form the bytes came in (modulo 5), the rest is what
// a socket handed over:
//   0  a whole IPv4 packet, as a raw ICMP socket receives it
//   1  an ICMP message without IP header, as a datagram ICMP socket receives it
//   2  an error-queue entry: one length byte N, then N bytes of the IP_RECVERR
//      control message (sock_extended_err and the offender), then the quote
//   3  an ICMPv6 message, as raw and datagram ICMPv6 sockets receive it
//   4  an ICMPv6 error-queue entry, laid out as for 2 (IPV6_RECVERR)
// Every span the parser hands back must lie inside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/icmp/Icmp6Packet.h"
#include "platform/icmp/IcmpPacket.h"
#include "platform/icmp/IcmpStatus.h"

namespace {

using platform::icmp::Bytes;

template <class Packet>
void Check(const std::optional<Packet>& packet, Bytes input) {
  if (!packet) return;
  Bytes const data = packet->data;
  if (!data.empty() && (data.data() < input.data() || data.data() + data.size() > input.data() + input.size())) {
    std::abort();
  }
  // Touch every byte handed back, so that ASan sees a span past the input.
  volatile std::uint8_t sink = 0;
  for (std::uint8_t b : data) sink = static_cast<std::uint8_t>(sink ^ b);
  if constexpr (std::is_same_v<Packet, platform::icmp::IcmpPacket>)
    (void)platform::icmp::StatusOfAnswer(packet->type, packet->code);
  else
    (void)platform::icmp::StatusOfAnswer6(packet->type, packet->code);
  (void)platform::icmp::AnswersRequest(*packet, {packet->id, packet->sequence, packet->target});
}

// The record and the quote of an error-queue entry: one length byte, the record, the quote.
bool SplitQueued(Bytes input, Bytes& record, Bytes& quoted) {
  if (input.empty()) return false;
  std::size_t const n = std::min<std::size_t>(input[0], input.size() - 1);
  record = input.subspan(1, n);
  quoted = input.subspan(1 + n);
  return true;
}

constexpr platform::icmp::Address6 kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Bytes const input(data + 1, size - 1);
  Bytes record, quoted;
  switch (data[0] % 5) {
    case 0:
      Check(platform::icmp::ParseIpPacket(input), input);
      break;
    case 1:
      Check(platform::icmp::ParseIcmpMessage(input, 0x0100007f), input);
      break;
    case 2:
      if (SplitQueued(input, record, quoted))
        Check(platform::icmp::ParseQueuedError(record, quoted, 0x0100007f), quoted);
      break;
    case 3:
      Check(platform::icmp::ParseIcmp6Message(input, kLoopback6), input);
      break;
    default:
      if (SplitQueued(input, record, quoted))
        Check(platform::icmp::ParseQueuedError6(record, quoted, kLoopback6), quoted);
      break;
  }
  (void)platform::icmp::InternetChecksum(input);
  return 0;
}
