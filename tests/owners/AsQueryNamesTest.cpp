// The questions asked of the IP-to-AS service and the addresses kept from it.
#include <gtest/gtest.h>

#include <string>

#include "owners/AsQueryNames.h"

namespace {

// Checks the DNS names built for origin and AS name questions, which zones are accepted for them,
// and which addresses count as having no public origin. The tests are plain calls with fixed
// inputs and share only this helper, which parses an address and, if that fails, records a failure
// and goes on with a default address.
asinfo::Address Address(const char* text) {
  const auto address = asinfo::ParseAddress(text);
  EXPECT_TRUE(address) << text;
  return address.value_or(asinfo::Address{});
}

TEST(AsQueryNames, OriginQuestionsReverseTheAddress) {
  EXPECT_EQ(asinfo::OriginQueryName(Address("192.0.2.1"), "asn.cymru.com"), "1.2.0.192.origin.asn.cymru.com");
  // The zone is put in lower case and its final dot dropped, so different spellings give the same
  // question.
  EXPECT_EQ(asinfo::OriginQueryName(Address("10.77.3.2"), "AS.Lab.Halvoro.Test."),
            "2.3.77.10.origin.as.lab.halvoro.test");
  // IPv6 is reversed by hex digit, not by group, with zeros written out: 32 digits, last one
  // first.
  EXPECT_EQ(asinfo::OriginQueryName(Address("2001:db8::1"), "asn.cymru.com"),
            "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.origin6.asn.cymru.com");
  EXPECT_EQ(asinfo::OriginQueryName(Address("2606:4700:4700::1111"), "z"),
            "1.1.1.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.7.4.0.0.7.4.6.0.6.2.origin6.z");
  EXPECT_EQ(asinfo::AsNameQueryName(13335, "asn.cymru.com."), "AS13335.asn.cymru.com");
}

TEST(AsQueryNames, ZonesAreDnsNames) {
  for (const char* good : {"asn.cymru.com", "asn.cymru.com.", "as.lab.halvoro.test", "x_y.test", "a", "a-1.b"})
    EXPECT_TRUE(asinfo::IsValidZone(good)) << good;
  // One character over the 63 that DNS allows in a label.
  const std::string longLabel(64, 'a');
  const std::string longZone = std::string(100, 'a') + "." + std::string(100, 'b');
  for (const std::string& bad : {std::string(), std::string("."), std::string("a..b"), std::string(".a"),
                                 std::string("a b"), std::string("bad/zone"), std::string("a.b.."), longLabel,
                                 longZone, std::string("zone\n"), std::string("\x1b[2J")})
    EXPECT_FALSE(asinfo::IsValidZone(bad)) << bad;
  // The longest zone whose IPv6 questions fit DNS's 253 characters, and one more.
  const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(53, 'c');
  // The zone has 63 + 1 + 63 + 1 + 53 = 181 characters. An IPv6 question puts 32 digits with their
  // dots (64) and "origin6." (8) before it: 72 + 181 = 253. A final dot does not count, but one
  // more letter is too much.
  EXPECT_TRUE(asinfo::IsValidZone(longest));
  EXPECT_TRUE(asinfo::IsValidZone(longest + "."));
  EXPECT_EQ(asinfo::OriginQueryName(Address("2001:db8::1"), longest).size(), 253u);
  EXPECT_EQ(asinfo::LongestQuestionChars(longest + "."), 253u);
  EXPECT_FALSE(asinfo::IsValidZone(longest + "c"));
  EXPECT_TRUE(asinfo::IsPublicZone("ASN.cymru.com."));
  EXPECT_FALSE(asinfo::IsPublicZone("as.lab.halvoro.test"));
}

TEST(AsQueryNames, AddressesWithoutPublicOrigin) {
  struct Case {
    const char* address;
    bool kept;  // never sent to the public zone
  } cases[] = {
      {"10.77.3.2", true},      {"100.64.0.1", true},    {"100.127.255.255", true}, {"100.128.0.1", false},
      {"172.16.0.1", true},     {"172.31.255.255", true}, {"172.32.0.1", false},    {"192.168.1.1", true},
      {"127.0.0.1", true},      {"169.254.1.1", true},   {"192.0.2.5", true},       {"198.51.100.1", true},
      {"203.0.113.9", true},    {"198.18.0.1", true},    {"198.19.255.255", true},  {"198.20.0.1", false},
      {"0.1.2.3", true},        {"224.0.0.1", true},     {"255.255.255.255", true}, {"1.1.1.1", false},
      {"8.8.8.8", false},       {"::1", true},           {"::", true},              {"fe80::1", true},
      {"fd00::1", true},        {"fc00::1", true},       {"2001:db8::1", true},     {"2001:db8:77:1::2", true},
      {"2001:2::1", true},      {"2001:3::1", false},    {"3fff::1", true},         {"::ffff:1.1.1.1", true},
      {"ff02::1", true},        {"2606:4700::1111", false}, {"2a00:1450::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(asinfo::HasNoPublicOrigin(Address(c.address)), c.kept) << c.address;
}

}  // namespace
