// The look-up against name servers on loopback: dnsmasq serving a test zone,
// and a server that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "owners/AsLookup.h"
#include "tests/fakes/TestDnsServer.h"

namespace {

using asinfo::AsAnswer;
using asinfo::AsLookup;
using namespace std::chrono_literals;

// Runs look-ups of addresses against local name servers and checks the AS, prefix and name they
// end with, the text shown for a hop and the number of questions spent. The fixture serves TXT
// records under this zone and forwards chosen names to a server that stays silent; the tests
// outside the fixture use a silent server alone or none. A look-up is started with a notifier, the
// test blocks until the notifier has been called, and only then reads the answer.
constexpr const char* kZone = "as.test";

// Builds one dnsmasq configuration line: Txt("AS64505", "x") gives txt-record=AS64505.as.test,"x".
// The quotes keep a text with commas, such as "TEST-NET-2, ZZ", in one string, since dnsmasq
// splits unquoted text at commas.
std::string Txt(const std::string& name, const std::string& text) {
  return "txt-record=" + name + "." + kZone + ",\"" + text + "\"";
}

// Counts notifications and lets a test wait for them.
class Waiter {
 public:
  // The callback holds a plain pointer to this object, so the Waiter must outlive every look-up
  // that may still call it. One Waiter can serve several starts; their calls add up.
  AsLookup::Notifier Notifier() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++calls_;
      // Notified with the lock still held: a test that wakes may destroy the Waiter at once, and
      // the condition variable must not be gone before this call is through.
      changed_.notify_all();
    };
  }
  // The number is a total since construction, not since the last wait, so calls made before the
  // wait count too. There is no time limit: a notifier that is never called hangs the test.
  void WaitFor(int calls) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= calls; });
  }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
};

// Turns the asynchronous look-up into a blocking one. Its Waiter dies on return, so this relies on
// one Start making no second call. A missing answer is recorded as a failure and replaced by a
// default one, so callers can go on comparing fields.
AsAnswer Look(AsLookup& lookup, const std::string& address) {
  Waiter waiter;
  lookup.Start(address, waiter.Notifier());
  waiter.WaitFor(1);
  const auto answer = lookup.Answer(address);
  EXPECT_TRUE(answer) << address;
  return answer.value_or(AsAnswer{});
}

class AsLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = fakedns::DnsServer::Unusable();
    // The skip returns from SetUp with server_ still null; the test body, which would dereference
    // it through Settings, is then not run.
    if (!why.empty()) GTEST_SKIP() << why;
    // An origin record is found by the reversed address and holds AS numbers and a prefix; a
    // second record, found by AS number, holds the name in its last field. The server= lines pass
    // one name or one address's question on to the silent server, so just that step goes
    // unanswered.
    server_ = std::make_unique<fakedns::DnsServer>(std::vector<std::string>{
        Txt("7.100.51.198.origin", "64500 | 198.51.100.0/24 | ZZ | lab | 2026-12-01"),
        Txt("AS64500", "64500 | ZZ | lab | 2026-12-01 | TEST-NET-2, ZZ"),
        // Two prefixes hold 10.1.2.3; the longer one counts.
        Txt("3.2.1.10.origin", "64501 | 10.0.0.0/8 | ZZ | lab | 2026-12-01"),
        Txt("3.2.1.10.origin", "64502 64503 | 10.1.0.0/16 | ZZ | lab | 2026-12-01"),
        Txt("AS64502", "64502 | ZZ | lab | 2026-12-01 | \\e[31mRED\\e[0m\\e]0;title\\e\\\\NET\\r\\n, ZZ"),
        Txt("5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.origin6",
            "64504 | 2001:db8::/32 | ZZ | lab | 2026-12-01"),
        Txt("AS64504", "64504 | ZZ | lab | 2026-12-01 | SIX, ZZ"),
        Txt("1.113.0.203.origin", "64505 | 203.0.113.0/24 | ZZ | lab |"),
        Txt("AS64505", "64505 | ZZ | lab | 2026-12-01 | DOC-3"),
        Txt("9.9.9.192.origin", "not | a | record"),
        Txt("8.9.9.192.origin", ""),
        Txt("7.9.9.192.origin", "64506 | 192.9.8.0/24 | ZZ"),  // a prefix elsewhere
        Txt("6.9.9.192.origin", "64507 | 192.9.9.0/24 | ZZ"),  // a name that is malformed
        Txt("AS64507", "AS64507 | ZZ | lab | | BAD"),
        Txt("5.9.9.192.origin", "64508 | 192.9.9.5/32 | ZZ"),  // a name that never comes
        "server=/AS64508." + std::string(kZone) + "/" + "127.0.0.1#" + std::to_string(silent_.Port()),
        // A neighbour of 198.51.100.7 whose question is never answered.
        "server=/9.100.51.198.origin." + std::string(kZone) + "/" + "127.0.0.1#" + std::to_string(silent_.Port()),
    });
  }

  AsLookup::Settings Settings(std::chrono::milliseconds timeout = 10s) const {
    AsLookup::Settings settings;
    settings.zone = kZone;
    settings.server = server_->Address();
    settings.timeout = timeout;
    return settings;
  }

  // Declared before server_, so it is built first, its port is known to SetUp, and it outlives the
  // dnsmasq that forwards to it.
  fakedns::SilentServer silent_;
  std::unique_ptr<fakedns::DnsServer> server_;
};

TEST_F(AsLookupTest, OriginAndNameOfIpv4AndIpv6) {
  AsLookup lookup(Settings());
  const AsAnswer four = Look(lookup, "198.51.100.7");
  EXPECT_EQ(four.kind, AsAnswer::Kind::Found);
  EXPECT_EQ(four.asns, std::vector<std::uint32_t>{64500});
  EXPECT_EQ(four.prefix, "198.51.100.0/24");
  EXPECT_EQ(four.country, "ZZ");
  EXPECT_EQ(four.registry, "lab");
  EXPECT_EQ(four.name, "TEST-NET-2");
  EXPECT_EQ(asinfo::HopSuffix(four), " [AS64500 TEST-NET-2]");

  const AsAnswer six = Look(lookup, "2001:db8::5");
  EXPECT_EQ(six.asns, std::vector<std::uint32_t>{64504});
  EXPECT_EQ(six.prefix, "2001:db8::/32");
  EXPECT_EQ(asinfo::HopSuffix(six), " [AS64504 SIX]");
}

TEST_F(AsLookupTest, MostSpecificPrefixAllItsAsesAndACleanName) {
  AsLookup lookup(Settings());
  const AsAnswer answer = Look(lookup, "10.1.2.3");
  // The /16 record wins over the /8 one and both its ASes are kept in order, though the hop text
  // below shows only the first.
  EXPECT_EQ(answer.asns, (std::vector<std::uint32_t>{64502, 64503}));
  EXPECT_EQ(answer.prefix, "10.1.0.0/16");
  // The colour codes, the whole title sequence with its text, and the line break are removed,
  // which joins RED and NET; the country after the comma goes too.
  EXPECT_EQ(answer.name, "REDNET");
  EXPECT_EQ(asinfo::HopSuffix(answer), " [AS64502 REDNET]");
}

TEST_F(AsLookupTest, OneNetworkCostsOneQuestion) {
  AsLookup lookup(Settings());
  // Only .1 has a record: .2 started at the same moment and .3 later both
  // take the prefix that .1's answer brought.
  Waiter waiter;
  lookup.Start("203.0.113.1", waiter.Notifier());
  lookup.Start("203.0.113.2", waiter.Notifier());
  waiter.WaitFor(2);
  EXPECT_EQ(Look(lookup, "203.0.113.3").asns, std::vector<std::uint32_t>{64505});
  for (const char* address : {"203.0.113.1", "203.0.113.2"}) {
    const auto answer = lookup.Answer(address);
    ASSERT_TRUE(answer) << address;
    EXPECT_EQ(asinfo::HopSuffix(*answer), " [AS64505 DOC-3]") << address;
  }
  EXPECT_EQ(lookup.QuestionsAsked(), 2);  // one origin, one name
  // An address asked again is answered at once, from what is known.
  Waiter again;
  lookup.Start("203.0.113.1", again.Notifier());
  // Read without waiting, so the notifier must have been called before Start returned.
  EXPECT_EQ(again.Calls(), 1);
  EXPECT_EQ(lookup.QuestionsAsked(), 2);
}

// Started together, a neighbour waits for the other's question a while, then
// asks its own: an unanswered question does not take its time with it.
TEST_F(AsLookupTest, AnUnansweredNeighbourDoesNotTakeAnothersTime) {
  AsLookup lookup(Settings(2s));
  Waiter waiter;
  // The question for .9 goes to the silent server, and .7 lies in the same /24. If .7 waited for
  // .9 to the end, the 2 s would be used up and it would end unknown as well.
  lookup.Start("198.51.100.9", waiter.Notifier());
  lookup.Start("198.51.100.7", waiter.Notifier());
  waiter.WaitFor(2);
  EXPECT_EQ(asinfo::HopSuffix(*lookup.Answer("198.51.100.7")), " [AS64500 TEST-NET-2]");
  EXPECT_EQ(asinfo::HopSuffix(*lookup.Answer("198.51.100.9")), " [AS?]");
}

TEST_F(AsLookupTest, AnswersThatTellNothingEndUnknown) {
  AsLookup lookup(Settings());
  struct Case {
    const char* address;
    const char* what;
  } cases[] = {
      {"192.9.9.9", "malformed record"},
      {"192.9.9.8", "empty TXT"},
      {"192.9.9.7", "a prefix that does not hold the address"},
      {"192.9.9.4", "no record at all"},
  };
  for (const Case& c : cases) {
    const AsAnswer answer = Look(lookup, c.address);
    EXPECT_EQ(answer.kind, AsAnswer::Kind::Unknown) << c.what;
    EXPECT_EQ(asinfo::HopSuffix(answer), " [AS?]") << c.what;
  }
  // A malformed name leaves the AS known, without a name.
  EXPECT_EQ(asinfo::HopSuffix(Look(lookup, "192.9.9.6")), " [AS64507]");
  // Text that is no address must still call the notifier, or Look would never return.
  EXPECT_EQ(Look(lookup, "not an address").kind, AsAnswer::Kind::Unknown);
}

TEST_F(AsLookupTest, TheOriginInTimeShowsTheAsWithoutItsName) {
  AsLookup lookup(Settings(1500ms));
  const auto start = std::chrono::steady_clock::now();
  const AsAnswer answer = Look(lookup, "192.9.9.5");
  // The origin arrives, but the name question is forwarded to the silent server, so the look-up
  // lasts its full 1500 ms before it settles for the number alone.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(answer.kind, AsAnswer::Kind::Found);
  EXPECT_EQ(asinfo::HopSuffix(answer), " [AS64508]");
}

TEST_F(AsLookupTest, PrivateRangesAreNotSentToThePublicZone) {
  AsLookup::Settings settings = Settings();
  settings.zone = "ASN.Cymru.com.";  // the public zone, however written
  settings.server = silent_.Address();  // nothing would answer anyway
  AsLookup lookup(settings);
  for (const char* address : {"10.1.2.3", "192.168.0.1", "100.64.1.1", "198.18.0.1", "2001:db8::5", "fe80::1"}) {
    const AsAnswer answer = Look(lookup, address);
    EXPECT_EQ(answer.kind, AsAnswer::Kind::Private) << address;
    EXPECT_EQ(asinfo::HopSuffix(answer), " [private]");
  }
  EXPECT_EQ(lookup.QuestionsAsked(), 0);
}

TEST(AsLookupSilent, NoAnswerEndsWithTheTimeoutAndIsAskedAgainNextTrace) {
  fakedns::SilentServer silent;
  AsLookup lookup({kZone, silent.Address(), 300ms});
  const auto start = std::chrono::steady_clock::now();
  const AsAnswer answer = Look(lookup, "198.51.100.7");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(answer.kind, AsAnswer::Kind::Unknown);
  EXPECT_EQ(asinfo::HopSuffix(answer), " [AS?]");
  // The count is compared with itself later rather than with a fixed number, so more than one
  // question per look-up is allowed.
  const int asked = lookup.QuestionsAsked();
  EXPECT_GE(asked, 1);

  // Within the same trace the answer stands; in the next one it is asked again.
  Look(lookup, "198.51.100.7");
  EXPECT_EQ(lookup.QuestionsAsked(), asked);
  lookup.NextTrace();
  Look(lookup, "198.51.100.7");
  EXPECT_GT(lookup.QuestionsAsked(), asked);
}

TEST(AsLookupSilent, CancelEndsEveryRunningLookUp) {
  fakedns::SilentServer silent;
  // With a 600 s timeout, the wait below can end soon only through Cancel, which has to notify
  // both look-ups.
  AsLookup lookup({kZone, silent.Address(), 600s});
  Waiter waiter;
  lookup.Start("198.51.100.7", waiter.Notifier());
  lookup.Start("2001:db8::5", waiter.Notifier());
  lookup.Cancel();
  waiter.WaitFor(2);
  EXPECT_EQ(lookup.Answer("198.51.100.7")->kind, AsAnswer::Kind::Unknown);
  EXPECT_EQ(lookup.Answer("2001:db8::5")->kind, AsAnswer::Kind::Unknown);
}

TEST(AsLookupSilent, DestructionWithLookUpsRunningCallsNoOne) {
  fakedns::SilentServer silent;
  // Declared outside the block so that it is still alive to count a call made while the look-up is
  // being destroyed.
  Waiter waiter;
  {
    AsLookup lookup({kZone, silent.Address(), 600s});
    lookup.Start("198.51.100.7", waiter.Notifier());
  }
  EXPECT_EQ(waiter.Calls(), 0);
}

TEST(AsLookupSettings, UnusableZonesAndServersAreRefused) {
  EXPECT_THROW(AsLookup({"bad zone", "127.0.0.1", 2s}), std::invalid_argument);
  EXPECT_THROW(AsLookup({"", "127.0.0.1", 2s}), std::invalid_argument);
  EXPECT_THROW(AsLookup({kZone, "not-an-address", 2s}), std::invalid_argument);
  EXPECT_THROW(AsLookup({kZone, "127.0.0.1", 0ms}), std::invalid_argument);
  EXPECT_NO_THROW(AsLookup({kZone, "[::1]:5353", 2s}));
  EXPECT_NO_THROW(AsLookup({kZone, "127.0.0.1:5353", 2s}));
}

}  // namespace
