// libFuzzer target of the ICMP packet parser.
//
// Input: byte 0 picks the form the bytes came in (modulo 3), the rest is what
// a socket handed over:
//   0  a whole IPv4 packet, as a raw ICMP socket receives it
//   1  an ICMP message without IP header, as a datagram ICMP socket receives it
//   2  an error-queue entry: one length byte N, then N bytes of the IP_RECVERR
//      control message (sock_extended_err and the offender), then the quote
// Every span the parser hands back must lie inside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/icmp/IcmpPacket.h"
#include "platform/icmp/IcmpStatus.h"

namespace {

using platform::icmp::Bytes;

void Check(const std::optional<platform::icmp::IcmpPacket>& packet, Bytes input) {
  if (!packet) return;
  Bytes const data = packet->data;
  if (!data.empty() && (data.data() < input.data() || data.data() + data.size() > input.data() + input.size())) {
    std::abort();
  }
  // Touch every byte handed back, so that ASan sees a span past the input.
  volatile std::uint8_t sink = 0;
  for (std::uint8_t b : data) sink = static_cast<std::uint8_t>(sink ^ b);
  (void)platform::icmp::StatusOfAnswer(packet->type, packet->code);
  (void)platform::icmp::AnswersRequest(*packet, {packet->id, packet->sequence, packet->target});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Bytes const input(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Check(platform::icmp::ParseIpPacket(input), input);
      break;
    case 1:
      Check(platform::icmp::ParseIcmpMessage(input, 0x0100007f), input);
      break;
    default: {
      if (input.empty()) return 0;
      std::size_t const n = std::min<std::size_t>(input[0], input.size() - 1);
      Bytes const record = input.subspan(1, n);
      Bytes const quoted = input.subspan(1 + n);
      Check(platform::icmp::ParseQueuedError(record, quoted, 0x0100007f), quoted);
      break;
    }
  }
  (void)platform::icmp::InternetChecksum(input);
  return 0;
}
