// The arithmetic of flows: the identifier that keeps a request's checksum on
// its flow, the payload word that keeps it for any pair, the sum and label a
// flow value gives, and the shared sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/icmp/EchoFlow.h"
#include "platform/icmp/IcmpPacket.h"

namespace {

using platform::icmp::EchoFlow;
using platform::icmp::FlowIdentifier;
using platform::icmp::FlowWord;
using platform::icmp::FlowWordOffset;
using platform::icmp::InternetChecksum;
using platform::icmp::NextFlowSequence;
using platform::icmp::NextFlowSequences;

// An IPv4 echo request as the helper builds it: 32 bytes of X.
std::uint16_t ChecksumOf(std::uint16_t id, std::uint16_t sequence) {
  std::vector<std::uint8_t> packet(8 + 32, 'X');
  packet[0] = 8;
  packet[1] = 0;
  packet[2] = packet[3] = 0;
  packet[4] = static_cast<std::uint8_t>(id >> 8);
  packet[5] = static_cast<std::uint8_t>(id);
  packet[6] = static_cast<std::uint8_t>(sequence >> 8);
  packet[7] = static_cast<std::uint8_t>(sequence);
  return InternetChecksum(packet);
}

TEST(EchoFlow, EverySequenceOfASumGetsAnIdentifierThatKeepsTheChecksum) {
  for (std::uint32_t sum : {0u, 1u, 0x1234u, 0x8000u, 0xfffeu}) {
    SCOPED_TRACE(testing::Message() << "sum " << sum);
    auto const s = static_cast<std::uint16_t>(sum);
    std::uint16_t const checksum = ChecksumOf(FlowIdentifier(s, 0), 0);
    std::set<std::uint16_t> identifiers;
    for (std::uint32_t sequence = 0; sequence <= 0xffff; ++sequence) {
      auto const q = static_cast<std::uint16_t>(sequence);
      std::uint16_t const id = FlowIdentifier(s, q);
      ASSERT_NE(id, 0) << "sequence " << sequence;
      ASSERT_EQ((id + q) % 0xffff, sum % 0xffff) << "sequence " << sequence;
      ASSERT_EQ(ChecksumOf(id, q), checksum) << "sequence " << sequence;
      identifiers.insert(id);
    }
    // 0 and 0xffff are the same sequence to the sum: one identifier for both.
    EXPECT_EQ(identifiers.size(), 0xffffu);
  }
}

// An echo request of this identifier and sequence with `payload`.
std::uint16_t ChecksumOf(std::uint16_t id, std::uint16_t sequence, std::vector<std::uint8_t> const& payload) {
  std::vector<std::uint8_t> packet = {8, 0, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                                      static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return InternetChecksum(packet);
}

TEST(EchoFlow, PayloadWordKeepsTheChecksumOfTheFlowForAnyIdentifierAndSequence) {
  // Payloads of either parity, the changed word's bytes as a caller might
  // give them (0x0000 and 0xffff, the two zeros of the sum, among them).
  struct Case {
    std::size_t size;
    std::size_t offset;  // of the word changed
    std::uint8_t fill;
  };
  Case const cases[] = {{2, 0, 'X'}, {3, 0, 'X'}, {4, 2, 0}, {32, 30, 'X'}, {33, 30, 0xff}, {1472, 1470, 0x5a}};
  for (Case const& c : cases) {
    ASSERT_EQ(FlowWordOffset(c.size), c.offset) << c.size << " bytes";
    std::vector<std::uint8_t> payload(c.size, c.fill);
    payload[0] = 'E';  // a word other than the one changed differs
    for (std::uint32_t sum : {0u, 1u, 0x1234u, 0xfffeu}) {
      auto const s = static_cast<std::uint16_t>(sum);
      // What a request on the flow with the payload as given has.
      std::uint16_t const flowChecksum = ChecksumOf(FlowIdentifier(s, 9), 9, payload);
      for (std::uint32_t id : {1u, 0x8000u, 0xfffeu, 0xffffu}) {
        for (std::uint32_t sequence : {0u, 1u, 0x7fffu, 0xfffeu, 0xffffu}) {
          SCOPED_TRACE(testing::Message() << c.size << " bytes, sum " << sum << ", identifier " << id
                                          << ", sequence " << sequence);
          std::vector<std::uint8_t> sent = payload;
          auto const given = static_cast<std::uint16_t>((sent[c.offset] << 8) | sent[c.offset + 1]);
          std::uint16_t const word =
              FlowWord(s, static_cast<std::uint16_t>(id), static_cast<std::uint16_t>(sequence), given);
          sent[c.offset] = static_cast<std::uint8_t>(word >> 8);
          sent[c.offset + 1] = static_cast<std::uint8_t>(word);
          EXPECT_EQ(ChecksumOf(static_cast<std::uint16_t>(id), static_cast<std::uint16_t>(sequence), sent),
                    flowChecksum);
        }
      }
    }
  }
}

TEST(EchoFlow, SumsOfOtherFlowValuesGiveOtherChecksums) {
  std::set<std::uint16_t> checksums;
  for (std::uint16_t sum = 0; sum < 0xffff; ++sum) checksums.insert(ChecksumOf(FlowIdentifier(sum, 7), 7));
  EXPECT_EQ(checksums.size(), 0xffffu);
}

TEST(EchoFlow, ValueGivesItsSumModuloTheChecksumsModulusAndALabelOfTwentyBits) {
  struct Case {
    std::uint32_t value;
    std::uint16_t sum;
  };
  Case const cases[] = {{1, 1}, {0xfffe, 0xfffe}, {0xffff, 0}, {0x10000, 0}, {0xabcd1234u, 0x1234}};
  for (Case const& c : cases) {
    EchoFlow const flow = EchoFlow::Of(c.value);
    EXPECT_EQ(flow.sum, c.sum) << c.value;
    EXPECT_GE(flow.label, 1u) << c.value;
    EXPECT_LE(flow.label, 0xfffffu) << c.value;
  }
  // Values alike in their sum still get labels of their own.
  std::set<std::uint32_t> labels;
  for (std::uint32_t high = 0; high < 64; ++high) labels.insert(EchoFlow::Of(high << 16 | 0x1234).label);
  EXPECT_EQ(labels.size(), 64u);
}

TEST(EchoFlow, SequencesOfASumComeEachWithAnIdentifierOfItsOwnBeforeAnyComesAgain) {
  // 0 and 0xffff would share an identifier, and two sockets bound to one
  // identifier lose each other's answers: only one of them ever comes.
  std::vector<bool> seenSequence(0x10000, false), seenIdentifier(0x10000, false);
  std::uint16_t const sum = 0x4242;
  for (std::uint32_t i = 0; i < 0xffff; ++i) {
    std::uint16_t const sequence = NextFlowSequence(sum);
    std::uint16_t const id = FlowIdentifier(sum, sequence);
    ASSERT_FALSE(seenSequence[sequence]) << "after " << i;
    ASSERT_FALSE(seenIdentifier[id]) << "after " << i;
    seenSequence[sequence] = seenIdentifier[id] = true;
  }
  EXPECT_FALSE(seenSequence[0xffff]);
  // Another sum has a counter of its own: it does not move this one.
  std::uint16_t const next = NextFlowSequence(sum);
  (void)NextFlowSequence(0x0101);
  EXPECT_EQ(NextFlowSequence(sum), static_cast<std::uint16_t>((next + 1) % 0xffff));
  // A block takes its sequences of the same counter, the next request the one after it.
  std::uint16_t const block = NextFlowSequences(sum, 128);
  EXPECT_EQ(block, static_cast<std::uint16_t>((next + 2) % 0xffff));
  EXPECT_EQ(NextFlowSequence(sum), static_cast<std::uint16_t>((block + 128) % 0xffff));
}

}  // namespace
