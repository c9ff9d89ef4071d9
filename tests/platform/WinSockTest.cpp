/*
 * Exercises the Winsock-style calls in three groups: counting start-ups, converting between dotted
 * text and addresses, and looking up host entries. The look-up tests put a table of names in place
 * of the system's name service, so answers, failures and the number of calls reaching the service
 * are all known. Results are read through pointers that belong to the calling thread, and errors
 * through its last-error value. The final test goes back to the system's own service.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Kernel.h"
#include "platform/WSocket.h"
#include "platform/WinSock.h"
#include "tests/fakes/FakeNames.h"

namespace {

using fakenames::AddressOf;

// ---- start-up counting ------------------------------------------------------

class StartupTest : public ::testing::Test {
 protected:
  // The start-up count and the forced failure outlast a single test, so both are reset here even
  // when an assertion ended the test early.
  ~StartupTest() override {
    platform::testing::FailWSAStartup(0);
    while (platform::testing::StartupCount() > 0) platform::WSACleanup();
  }
};

TEST_F(StartupTest, CountsEveryStartupUntilAsManyCleanups) {
  platform::WSADATA data{};
  // The low byte is the major version and the high byte the minor one, so 0x0101 asks for 1.1.
  ASSERT_EQ(platform::WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_GE(data.wHighVersion, 0x0101);
  ASSERT_EQ(platform::WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(platform::testing::StartupCount(), 2);
  EXPECT_EQ(platform::WSACleanup(), 0);
  EXPECT_EQ(platform::WSACleanup(), 0);
  EXPECT_EQ(platform::testing::StartupCount(), 0);
}

TEST_F(StartupTest, CleanupWithoutStartupFailsAsNotInitialised) {
  EXPECT_NE(platform::WSACleanup(), 0);
  // WSACleanup reports only that it failed and leaves the reason in the last error, whereas
  // WSAStartup returns its error code directly.
  EXPECT_EQ(platform::WSAGetLastError(), platform::WSANOTINITIALISED);
  EXPECT_EQ(platform::testing::StartupCount(), 0);
}

TEST_F(StartupTest, RefusesVersionsBelowOnePointOne) {
  platform::WSADATA data{};
  // With the major version in the low byte, 0x0001 is version 1.0 and 0x0100 is version 0.1, both
  // below 1.1.
  for (std::uint16_t version : {0x0000, 0x0001, 0x0100}) {
    EXPECT_EQ(platform::WSAStartup(version, &data), platform::WSAVERNOTSUPPORTED) << std::hex << version;
  }
  EXPECT_EQ(platform::testing::StartupCount(), 0);
}

TEST_F(StartupTest, SeamMakesStartupFailWithoutCounting) {
  platform::WSADATA data{};
  platform::testing::FailWSAStartup(10091);
  // The forced code comes back unchanged, and the failed start-up needs no cleanup.
  EXPECT_EQ(platform::WSAStartup(0x0101, &data), 10091);
  EXPECT_EQ(platform::testing::StartupCount(), 0);
  // Zero switches the forced failure off again.
  platform::testing::FailWSAStartup(0);
  EXPECT_EQ(platform::WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(platform::testing::StartupCount(), 1);
}

// ---- dotted texts -------------------------------------------------------------

struct DottedCase {
  const char* text;
  const char* address;  // null: INADDR_NONE
};

// Found by gtest through argument-dependent lookup. It shows the text of a failing case in place
// of the raw bytes of two pointers.
void PrintTo(const DottedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class InetAddrTest : public ::testing::TestWithParam<DottedCase> {};

TEST_P(InetAddrTest, ReadsTheFormsOfInetAton) {
  const DottedCase& c = GetParam();
  std::uint32_t expected = c.address != nullptr ? AddressOf(c.address) : INADDR_NONE;
  EXPECT_EQ(platform::inet_addr(c.text), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, InetAddrTest,
    ::testing::Values(DottedCase{"127.0.0.1", "127.0.0.1"}, DottedCase{"0.0.0.0", "0.0.0.0"},
                      DottedCase{"10.0.0.255", "10.0.0.255"}, DottedCase{"255.255.255.254", "255.255.255.254"},
                      DottedCase{"127.1", "127.0.0.1"}, DottedCase{"1.2.3", "1.2.0.3"},
                      DottedCase{"1.16777215", "1.255.255.255"}, DottedCase{"3232235777", "192.168.1.1"},
                      DottedCase{"0x7f.1", "127.0.0.1"}, DottedCase{"0X0A.0.0.0x07", "10.0.0.7"},
                      DottedCase{"010.0.0.1", "8.0.0.1"}, DottedCase{"00000000000000000012.0.0.1", "10.0.0.1"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, InetAddrTest,
    ::testing::Values(DottedCase{"255.255.255.255", nullptr}, DottedCase{"0xffffffff", nullptr},
                      DottedCase{"4294967295", nullptr}, DottedCase{"", nullptr}, DottedCase{"dest.lab", nullptr},
                      DottedCase{"256.0.0.1", nullptr}, DottedCase{"1.2.3.256", nullptr},
                      DottedCase{"1.16777216", nullptr}, DottedCase{"4294967296", nullptr},
                      DottedCase{"99999999999999999999999", nullptr}, DottedCase{"1.2.3.4.5", nullptr},
                      DottedCase{"1.2.3.4.", nullptr}, DottedCase{".1.2.3", nullptr}, DottedCase{"1..2.3", nullptr},
                      DottedCase{"1.2.3.4 ", nullptr}, DottedCase{" 1.2.3.4", nullptr},
                      DottedCase{"1.2.3.4x", nullptr}, DottedCase{"1.2.3.-4", nullptr},
                      DottedCase{"+1.2.3.4", nullptr}, DottedCase{"09.1.1.1", nullptr},
                      DottedCase{"0x.1.1.1", nullptr}, DottedCase{"0xg.1.1.1", nullptr}));

TEST(InetAddr, NullTextIsNoAddress) { EXPECT_EQ(platform::inet_addr(nullptr), INADDR_NONE); }

TEST(InetNtoa, WritesTheDottedQuad) {
  for (const char* text : {"0.0.0.0", "10.0.0.7", "192.168.255.1", "255.255.255.255"}) {
    in_addr address{AddressOf(text)};
    EXPECT_STREQ(platform::inet_ntoa(address), text);
  }
}

TEST(InetNtoa, KeepsEachThreadsTextApart) {
  const char* mine = platform::inet_ntoa(in_addr{AddressOf("10.0.0.1")});
  std::string others;
  // Copied into a string inside the thread, because the text may not outlive the thread it belongs
  // to.
  std::thread other([&] { others = platform::inet_ntoa(in_addr{AddressOf("10.0.0.2")}); });
  other.join();
  EXPECT_STREQ(mine, "10.0.0.1");
  EXPECT_EQ(others, "10.0.0.2");
}

// ---- host entries ------------------------------------------------------------

class HostEntryTest : public ::testing::Test {
 protected:
  HostEntryTest() : names_(table_) {
    table_.AddForward("dest.lab", "dest.lab", "10.0.0.7");
    // An alias: the name asked for and the official name differ, so a test can tell which one
    // h_name holds.
    table_.AddForward("www.lab", "dest.lab", "10.0.0.7");
    table_.AddReverse("10.0.0.1", "router1.lab");
    // Each of these three names fails with its own resolver code, while a name that is not in the
    // table at all counts as not found.
    table_.FailName("later.lab", platform::WSATRY_AGAIN);
    table_.FailName("broken.lab", platform::WSANO_RECOVERY);
    table_.FailName("v6only.lab", platform::WSANO_DATA);
  }

  // Returns void because the ASSERT macros need that. A failed assertion leaves only this helper,
  // and the calling test goes on.
  static void ExpectEntry(const hostent* entry, const char* name, const char* address) {
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->h_name, name);
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    EXPECT_EQ(entry->h_length, 4);
    ASSERT_NE(entry->h_aliases, nullptr);
    EXPECT_EQ(entry->h_aliases[0], nullptr);
    ASSERT_NE(entry->h_addr_list, nullptr);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    // h_addr_list holds char pointers, which promise no alignment for a 32-bit read, so the four
    // bytes are copied. They are in network order, as is the value from AddressOf.
    std::uint32_t value;
    std::memcpy(&value, entry->h_addr_list[0], 4);
    EXPECT_EQ(value, AddressOf(address));
    // The null that ends the list comes right after the first entry, so there is exactly one
    // address.
    EXPECT_EQ(entry->h_addr_list[1], nullptr);
  }

  // Declared before names_, so the table is built first and destroyed last and is there for as
  // long as the service that refers to it.
  fakenames::TableNameService table_;
  fakenames::ScopedNameService names_;
};

TEST_F(HostEntryTest, ForwardGivesTheOfficialNameAndAddress) {
  ExpectEntry(platform::gethostbyname("www.lab"), "dest.lab", "10.0.0.7");
}

// International names are asked in their IDNA form, over IPv4 and IPv6; the
// official name, when it is just that form again, is the name as written,
// and a name the service gives in its own form stays that.
TEST_F(HostEntryTest, InternationalNamesAreAskedInTheirIdnaForm) {
  struct Case {
    const char* typed;
    const char* asked;
    const char* official;  // what the service answers
    const char* shown;
  };
  // The name asked for is folded to lower case, yet BÜCHER.example is shown as typed. XN--FSQU00A
  // still counts as the same form, so case is ignored in that comparison. cdn.example is not the
  // form of the typed name and is therefore shown as the service gave it.
  const Case cases[] = {
      {"bücher.example", "xn--bcher-kva.example", "xn--bcher-kva.example", "bücher.example"},
      {"例子.测试", "xn--fsqu00a.xn--0zwm56d", "XN--FSQU00A.xn--0zwm56d", "例子.测试"},
      {"BÜCHER.example", "xn--bcher-kva.example", "xn--bcher-kva.example", "BÜCHER.example"},
      {"straße.example", "xn--strae-oqa.example", "cdn.example", "cdn.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh table for each row holds only the IDNA form, so asking for the name as typed would
    // find nothing.
    fakenames::TableNameService table;
    table.AddForward(c.asked, c.official, "10.0.0.9");
    table.AddForward6(c.asked, c.official, "2001:db8::9");
    fakenames::ScopedNameService scoped(table);
    ExpectEntry(platform::gethostbyname(c.typed), c.shown, "10.0.0.9");
    std::string official;
    sockaddr_in6 address{};
    EXPECT_EQ(platform::GetAddrInfo6(c.typed, official, address), 0);
    EXPECT_EQ(official, c.shown);
  }
}

TEST_F(HostEntryTest, ReverseGivesTheNameOfTheAddress) {
  std::uint32_t address = AddressOf("10.0.0.1");
  ExpectEntry(platform::gethostbyaddr(&address, 4, AF_INET), "router1.lab", "10.0.0.1");
}

TEST_F(HostEntryTest, ForwardFailuresLeaveTheirResolverCode) {
  struct {
    const char* name;
    int code;
  } const cases[] = {{"nosuch.lab", platform::WSAHOST_NOT_FOUND},
                     {"", platform::WSAHOST_NOT_FOUND},
                     {"later.lab", platform::WSATRY_AGAIN},
                     {"broken.lab", platform::WSANO_RECOVERY},
                     {"v6only.lab", platform::WSANO_DATA}};
  for (const auto& c : cases) {
    // Clears the code of the row before, which could otherwise pass for this row's result; the
    // first two rows expect the same one.
    platform::SetLastError(0);
    EXPECT_EQ(platform::gethostbyname(c.name), nullptr) << c.name;
    EXPECT_EQ(platform::WSAGetLastError(), c.code) << c.name;
  }
}

TEST_F(HostEntryTest, ReverseFailures) {
  std::uint32_t unknown = AddressOf("10.9.9.9");
  // An address that would resolve, so the refusals below can come only from the wrong family, the
  // wrong length or the null pointer.
  std::uint32_t known = AddressOf("10.0.0.1");
  EXPECT_EQ(platform::gethostbyaddr(&unknown, 4, AF_INET), nullptr);
  EXPECT_EQ(platform::WSAGetLastError(), platform::WSAHOST_NOT_FOUND);
  EXPECT_EQ(platform::gethostbyaddr(&known, 4, AF_INET6), nullptr);
  EXPECT_EQ(platform::gethostbyaddr(&known, 16, AF_INET), nullptr);
  EXPECT_EQ(platform::gethostbyaddr(nullptr, 4, AF_INET), nullptr);
  // Only the unknown address got as far as the service; the three malformed requests were turned
  // away before it.
  EXPECT_EQ(table_.ReverseCalls(), 1);
}

TEST_F(HostEntryTest, SuccessClearsAnEarlierError) {
  // Without an old error in place, the 0 below would not show that a successful look-up writes it.
  platform::SetLastError(11001);
  ASSERT_NE(platform::gethostbyname("dest.lab"), nullptr);
  EXPECT_EQ(platform::WSAGetLastError(), 0);
}

TEST_F(HostEntryTest, ReverseLookupTakesAtMost255Characters) {
  // Leading zeros make long texts that still name 10.0.0.1.
  std::string at255 = std::string(255 - 8, '0') + "12.0.0.1";
  ASSERT_EQ(at255.size(), 255u);
  ASSERT_EQ(platform::inet_addr(at255.c_str()), AddressOf("10.0.0.1"));
  // One more zero leaves the address the same, so only the length can be the reason for the
  // refusal.
  std::string at256 = "0" + at255;

  const hostent* entry = platform::ReverseLookup(at255);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->h_name, "router1.lab");
  EXPECT_EQ(platform::ReverseLookup(at256), nullptr);
  // The one call is that of the 255-character text; the longer one never reached the service.
  EXPECT_EQ(table_.ReverseCalls(), 1);
}

TEST_F(HostEntryTest, ReverseLookupOfNoAddressLooksNothingUp) {
  EXPECT_EQ(platform::ReverseLookup("router1.lab"), nullptr);
  EXPECT_EQ(platform::ReverseLookup(""), nullptr);
  EXPECT_EQ(table_.ReverseCalls(), 0);
  EXPECT_EQ(platform::ReverseLookup("10.9.9.9"), nullptr);
  EXPECT_EQ(table_.ReverseCalls(), 1);
}

// 256 threads resolve at the same moment; each one's entry stays its own while
// the others resolve.
TEST_F(HostEntryTest, EveryThreadKeepsItsOwnEntries) {
  constexpr int kThreads = 256;
  auto nameOf = [](int i) { return "host" + std::to_string(i) + ".lab"; };
  auto addressOf = [](int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };
  for (int i = 0; i < kThreads; ++i) {
    table_.AddForward(nameOf(i), "official" + std::to_string(i) + ".lab", addressOf(i));
    table_.AddReverse(addressOf(i), "reverse" + std::to_string(i) + ".lab");
  }
  table_.FailName("fail.lab", platform::WSATRY_AGAIN);

  // All 256 threads must arrive at each of the three waits or the others block for good. This is
  // why the body notes a failure and carries on instead of returning early.
  std::barrier sync(kThreads);
  // One slot per thread, sized before any thread starts, so no lock is needed and the references
  // into it stay valid.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string& failure = failures[i];
      sync.arrive_and_wait();
      const hostent* forward = platform::gethostbyname(nameOf(i).c_str());
      const char* dotted = forward != nullptr ? platform::inet_ntoa(in_addr{AddressOf(addressOf(i))}) : nullptr;
      // Every thread now holds its forward entry and dotted text, and the next round of look-ups
      // runs against those held results.
      sync.arrive_and_wait();
      std::uint32_t address = AddressOf(addressOf(i));
      const hostent* reverse = nullptr;
      // Even threads look up an address. Odd ones make a look-up that fails, and must find 11002
      // in their own last error although other threads succeed meanwhile.
      if (i % 2 == 0) {
        reverse = platform::gethostbyaddr(&address, 4, AF_INET);
      } else if (platform::gethostbyname("fail.lab") != nullptr || platform::WSAGetLastError() != 11002) {
        failure += "failed look-up did not leave 11002; ";
      }
      sync.arrive_and_wait();
      // An even thread checks only its latest entry, as its reverse look-up may have replaced the
      // forward one. An odd thread checks that its first entry is unchanged after its own failed
      // look-up.
      if (i % 2 == 0) {
        if (reverse == nullptr || reverse->h_name != "reverse" + std::to_string(i) + ".lab") failure += "reverse; ";
      } else {
        if (forward == nullptr || forward->h_name != "official" + std::to_string(i) + ".lab") failure += "name; ";
        std::uint32_t got = 0;
        if (forward != nullptr) std::memcpy(&got, forward->h_addr_list[0], 4);
        if (got != address) failure += "address; ";
      }
      // Comparing with a std::string compares the characters, not the pointers.
      if (dotted == nullptr || dotted != addressOf(i)) failure += "dotted text; ";
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  // Each thread asks for its own name and the odd half also for fail.lab: 256 + 128 = 384 calls.
  EXPECT_EQ(table_.ForwardCalls(), kThreads + kThreads / 2);
}

}  // namespace

namespace {

// The system's name service takes dotted texts without asking any server.
TEST(SystemNameService, GivesDottedTextsTheirOwnEntry) {
  // Null selects the system's service. The call returns the one set before, so a null result also
  // shows that no earlier test left its table in place.
  ASSERT_EQ(platform::SetNameService(nullptr), nullptr);
  const hostent* entry = platform::gethostbyname("10.0.0.7");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->h_name, "10.0.0.7");
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  std::uint32_t address;
  std::memcpy(&address, entry->h_addr_list[0], 4);
  EXPECT_EQ(address, AddressOf("10.0.0.7"));
  EXPECT_EQ(entry->h_addr_list[1], nullptr);
}

}  // namespace
