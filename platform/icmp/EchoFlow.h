// The flow of a handle's echo requests. Routers that balance load per flow
// choose the path of a packet by a hash of its addresses and the first four
// bytes of its transport header, for an echo request its type, code and ICMP
// checksum, and IPv6 routers also by its flow label. Requests on one flow keep
// all of these: their identifier and sequence number are chosen so that the
// ones'-complement sum of the two is the same for every request, and with the
// same payload (and, for ICMPv6, the same addresses) so is the checksum; IPv6
// requests also carry the flow's label.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::icmp {

// What a flow value (not 0) asks of the requests on it.
struct EchoFlow {
  // The ones'-complement sum of identifier and sequence, 0 to 0xfffe
  // (0xffff is the same sum as 0).
  std::uint16_t sum = 0;
  std::uint32_t label = 0;  // IPv6 flow label, 1 to 0xfffff

  static EchoFlow Of(std::uint32_t value);
};

// The identifier that makes the ones'-complement sum with `sequence` come out
// as `sum`; never 0 (its equal 0xffff instead), which a datagram socket cannot
// be bound to.
std::uint16_t FlowIdentifier(std::uint16_t sum, std::uint16_t sequence);

// The next sequence number for a request on a flow of this sum, 0 to 0xfffe
// (0xffff would need the identifier of 0). All handles of the process draw
// from one counter per sum, which starts at random: within a trace every
// request of every hop gets a pair, and an identifier, of its own, so that no
// answer fits two requests, until 65535 requests of the sum have gone.
std::uint16_t NextFlowSequence(std::uint16_t sum);
// The first of `count` consecutive sequence numbers (modulo 0xffff) of the
// same counter, for a handle that takes them a block at a time.
std::uint16_t NextFlowSequences(std::uint16_t sum, std::uint16_t count);

// A handle that keeps its own identifier on a flow (and a datagram handle its
// one socket) gives its requests sequences of its own, whatever their sum, and
// makes up the difference in one 16-bit word of the payload: the last one
// whole, at an even offset, so that it is a word of the checksum. Its place in
// a payload of `size` bytes (at least 2).
constexpr std::size_t FlowWordOffset(std::size_t size) { return (size - 2) & ~std::size_t{1}; }
// What that word, `given` by the caller, becomes in a request of identifier
// `id` and `sequence` on a flow of this sum: identifier, sequence and word
// then add up (ones' complement) to the sum and the given word, as those of
// a request on the flow with the payload as given, and so the checksum is the
// one that request would have.
std::uint16_t FlowWord(std::uint16_t sum, std::uint16_t id, std::uint16_t sequence, std::uint16_t given);

}  // namespace platform::icmp
