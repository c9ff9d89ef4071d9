// The ICMP helper module as the echo client sees it: loaded with dlopen and
// driven through its entry points, over loopback in a network namespace
// of the test's own. Run with --path=raw (raw ICMP sockets only) or
// --path=datagram (datagram ICMP sockets only, CAP_NET_RAW dropped).
#include <arpa/inet.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "platform/IcmpApi.h"
#include "platform/Kernel.h"
#include "tests/platform/icmp/FakePeer.h"
#include "tests/platform/icmp/TestNamespace.h"
#include "tests/WaitLimit.h"

namespace {

using namespace platform;
using halvoro::test::EchoPath;
using halvoro::test::FakePeer;
using halvoro::test::IcmpCounter;
using halvoro::test::TestNamespace;

// The error text is not empty until main has entered the namespace, and the fixtures skip their
// tests as long as it is not. The two descriptors are the sockets that the fake peer listens and
// sends on.
TestNamespace g_namespace{"not set up", -1, -1};
EchoPath g_path = EchoPath::Raw;
// In network byte order, the form in which the module takes destinations and gives the address of
// a reply.
std::uint32_t const kLoopback = inet_addr("127.0.0.1");

// The entry points are null where the library could not be loaded or has no such name. The
// fixture's SetUp checks those that its tests cannot do without; the tests of cancel check that
// one themselves.
struct Module {
  void* library = nullptr;
  IcmpCreateFileProc create = nullptr;
  IcmpCloseHandleProc close = nullptr;
  IcmpSendEchoProc send = nullptr;
  IcmpCancelHandleProc cancel = nullptr;
  IcmpSetFlowProc setFlow = nullptr;
  IcmpKeepFlowIdentifierProc keep = nullptr;
  IcmpStartEchoProc start = nullptr;
  IcmpEchoDescriptorProc descriptor = nullptr;
  IcmpTakeEchoProc take = nullptr;
};

// Loads the module at the first call and keeps it loaded for the rest of the process. The
// initialisation of a local static runs once even when threads arrive together, so the tests call
// this from their threads without a lock.
Module const& Helper() {
  static Module const module = [] {
    Module m;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps the module's names out of the global scope, so they are reached through
    // dlsym.
    m.library = dlopen(HALVORO_ICMP_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (m.library == nullptr) return m;
    m.create = reinterpret_cast<IcmpCreateFileProc>(dlsym(m.library, "IcmpCreateFile"));
    m.close = reinterpret_cast<IcmpCloseHandleProc>(dlsym(m.library, "IcmpCloseHandle"));
    m.send = reinterpret_cast<IcmpSendEchoProc>(dlsym(m.library, "IcmpSendEcho"));
    m.cancel = reinterpret_cast<IcmpCancelHandleProc>(dlsym(m.library, "IcmpCancelHandle"));
    m.setFlow = reinterpret_cast<IcmpSetFlowProc>(dlsym(m.library, "IcmpSetFlow"));
    m.keep = reinterpret_cast<IcmpKeepFlowIdentifierProc>(dlsym(m.library, "IcmpKeepFlowIdentifier"));
    m.start = reinterpret_cast<IcmpStartEchoProc>(dlsym(m.library, "IcmpStartEcho"));
    m.descriptor = reinterpret_cast<IcmpEchoDescriptorProc>(dlsym(m.library, "IcmpEchoDescriptor"));
    m.take = reinterpret_cast<IcmpTakeEchoProc>(dlsym(m.library, "IcmpTakeEcho"));
    return m;
  }();
  return module;
}

// What one call gave. With a count of 0 the record and the data stay empty and lastError tells
// why; with a count of 1 the record holds the status, which may still be an error that a router
// reported.
struct Outcome {
  std::uint32_t count = 0;
  std::uint32_t lastError = 0;
  ICMP_ECHO_REPLY record{};
  std::vector<std::uint8_t> data;  // the reply data the record describes
  std::uint32_t elapsedMs = 0;     // wall time of the call, monotonic
};

// The parameters of one IPv4 request. The defaults describe a request that is expected to be
// answered, so a test sets just the fields it is about.
struct Request {
  std::vector<std::uint8_t> payload;
  std::uint8_t ttl = 64;
  std::uint8_t flags = 0;
  std::uint32_t timeoutMs = testwait::kLimitMs;  // an answer comes long before
  std::uint32_t destination = kLoopback;
};

// The reply record (and the data it describes) of a request that succeeded.
void ReadRecord(Outcome& out, const std::vector<std::uint8_t>& buffer) {
  if (out.count == 0) return;
  std::memcpy(&out.record, buffer.data(), sizeof out.record);
  // Data is an offset from the start of the buffer, not a pointer. DataSize is compared with what
  // remains after Data, since a sum of the two could overflow: in a buffer of 60 bytes with Data
  // 28, up to 32 bytes are accepted and 33 leave the data empty.
  if (out.record.Data <= buffer.size() && out.record.DataSize <= buffer.size() - out.record.Data) {
    out.data.assign(buffer.begin() + out.record.Data, buffer.begin() + out.record.Data + out.record.DataSize);
  }
}

// Sends one blocking request and gathers its count, last error, record and wall time. The reply
// size is a parameter of its own so that tests can offer a buffer that is too small.
Outcome Echo(HANDLE handle, const Request& r, std::uint32_t replySize) {
  // At least one byte is allocated, so a reply size of 0 still comes with a valid pointer and
  // tests the size check rather than the check for a missing buffer. The module is told the size
  // that was asked for.
  std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(replySize, 1), 0);
  std::vector<std::uint8_t> payload = r.payload;
  IP_OPTION_INFORMATION options{r.ttl, 0, r.flags, 0, 0};
  // Cleared first, so an error left by an earlier call cannot pass for one of this call.
  platform::SetLastError(0);
  auto const start = std::chrono::steady_clock::now();
  Outcome out;
  out.count = Helper().send(handle, r.destination, payload.data(), static_cast<std::uint16_t>(payload.size()),
                            &options, buffer.data(), replySize, r.timeoutMs);
  out.elapsedMs = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
  // Read before the buffer is looked at, so that nothing in between can change it.
  out.lastError = platform::GetLastError();
  ReadRecord(out, buffer);
  return out;
}

Outcome Echo(HANDLE handle, const Request& r) {
  // Room for the record and the payload with no byte to spare, which is the least the module
  // accepts.
  return Echo(handle, r, static_cast<std::uint32_t>(sizeof(ICMP_ECHO_REPLY) + r.payload.size()));
}

// A payload no other request of the test has: a mode byte for the fake peer,
// then a pattern of the request's own number.
std::vector<std::uint8_t> Payload(char mode, std::uint32_t number, std::size_t size = 32) {
  std::vector<std::uint8_t> p(size);
  // Byte i is byte i % 4 of the number plus i, cut to 8 bits. For number 0x0102 and 8 bytes this
  // gives 02 02 02 03 06 06 06 07, and the mode then replaces the first. The low byte of the
  // number therefore shows from byte 4 on, so payloads need at least 5 bytes to differ in it.
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>((number >> (8 * (i % 4))) + i);
  if (size > 0) p[0] = static_cast<std::uint8_t>(mode);
  return p;
}

// Replies made by the kernel carry this TTL whatever TTL the request had, so tests without the
// fake peer expect it.
std::uint8_t DefaultTtl() { return static_cast<std::uint8_t>(std::stoi(halvoro::test::ReadSysctl("net/ipv4/ip_default_ttl"))); }

// inet_ntoa writes to a buffer it uses again, so the text is copied into a string at once.
std::string Dotted(std::uint32_t address) {
  in_addr a{address};
  return inet_ntoa(a);
}

// Gives each test an open handle and closes at the end whatever was opened through Open. No fake
// peer runs here, so the kernel itself answers the requests.
class IcmpModule : public testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves this function alone. A derived fixture has to ask IsSkipped before it goes
    // on with its own setup.
    if (!g_namespace.error.empty()) GTEST_SKIP() << "no test network namespace: " << g_namespace.error;
    ASSERT_NE(Helper().library, nullptr) << dlerror();
    ASSERT_TRUE(Helper().create && Helper().close && Helper().send && Helper().keep && Helper().start &&
                Helper().descriptor && Helper().take);
    handle_ = Open();
  }
  void TearDown() override {
    for (HANDLE h : opened_) Helper().close(h);
  }

  // Opens a handle that TearDown closes. A test that calls the module's create directly has to
  // close that handle itself.
  HANDLE Open() {
    HANDLE const h = Helper().create();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) opened_.push_back(h);
    return h;
  }

  // Checks a successful echo against its request. The TTL is the one the reply came with, so it is
  // the system's default for the kernel's replies and kPeerTtl for those of the fake peer, never
  // the TTL of the request.
  void ExpectReplyTo(const Outcome& out, const Request& r, std::uint8_t ttl) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // request.
    ASSERT_EQ(out.count, 1u) << "last error " << out.lastError;
    EXPECT_EQ(out.record.Status, IP_SUCCESS);
    EXPECT_EQ(Dotted(out.record.Address), "127.0.0.1");
    EXPECT_EQ(out.record.DataSize, r.payload.size());
    // The reply data is expected directly behind the record.
    EXPECT_EQ(out.record.Data, sizeof(ICMP_ECHO_REPLY));
    EXPECT_EQ(out.data, r.payload);
    EXPECT_EQ(out.record.Options.Ttl, ttl);
    // The round trip lies within the call, so it cannot be longer than the wall time measured
    // around it.
    EXPECT_LE(out.record.RoundTripTime, out.elapsedMs);
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> opened_;
};

TEST_F(IcmpModule, KernelEchoReplyCarriesThePayloadBack) {
  struct Case {
    std::size_t size;
    std::uint8_t ttl;
    std::uint8_t flags;
  };
  std::uint32_t number = 0;
  // TTL 1 suffices because no router lies on the way. 1472 bytes fill a packet of 1500 (1472 + 8 +
  // 20), and 65507 is the most an IPv4 packet can carry (65535 - 20 - 8).
  for (Case c : {Case{0, 64, 0}, Case{1, 1, 0}, Case{32, 64, 0}, Case{32, 255, IP_FLAG_DF}, Case{1472, 64, 0},
                 Case{9000, 30, 0}, Case{65507, 64, 0}}) {
    Request r;
    r.payload = Payload('K', ++number, c.size);
    r.ttl = c.ttl;
    r.flags = c.flags;
    SCOPED_TRACE(testing::Message() << c.size << " bytes, TTL " << int(c.ttl));
    ExpectReplyTo(Echo(handle_, r), r, DefaultTtl());
  }
}

// A buffer that could not hold the whole reply is refused before a packet leaves. The counter of
// sent echo requests proves it, as the error alone would look the same if the check came after the
// send.
TEST_F(IcmpModule, TooSmallReplyBufferIsRefusedBeforeSending) {
  for (std::size_t size : {0u, 1u, 32u}) {
    Request r;
    r.payload = Payload('K', 7, size);
    std::uint64_t const before = IcmpCounter("OutEchos");
    // No room at all, and one byte less than needed. With 32 bytes of payload the second is the
    // record plus 31.
    for (std::uint32_t reply : {0u, static_cast<std::uint32_t>(sizeof(ICMP_ECHO_REPLY) + size - 1)}) {
      Outcome const out = Echo(handle_, r, reply);
      EXPECT_EQ(out.count, 0u) << size << " bytes, reply buffer " << reply;
      EXPECT_EQ(out.lastError, IP_BUF_TOO_SMALL) << size << " bytes, reply buffer " << reply;
    }
    EXPECT_EQ(IcmpCounter("OutEchos"), before) << "sent anyway";
    // The counter does see a request that goes out.
    ExpectReplyTo(Echo(handle_, r), r, DefaultTtl());
    // Exactly one more, so the check above was made with a counter that really moves. The counter
    // is read anew for each payload size.
    EXPECT_EQ(IcmpCounter("OutEchos"), before + 1);
  }
}

// Each case has one thing wrong and the rest in order, so a refusal can be laid to that one thing.
TEST_F(IcmpModule, BadHandlesAndMissingBuffersAreRefused) {
  std::uint8_t payload[8] = {};
  std::uint8_t reply[64] = {};
  IP_OPTION_INFORMATION options{64, 0, 0, 0, 0};
  // No handle is opened between the closing of this one and its last use below, so its value
  // cannot have passed to a new handle.
  HANDLE const closed = Helper().create();
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Helper().close(closed), 1);
  struct Case {
    const char* name;
    HANDLE handle;
    void* data;
    void* reply;
  };
  Case const cases[] = {
      {"null handle", nullptr, payload, reply},
      {"invalid handle", INVALID_HANDLE_VALUE, payload, reply},
      {"closed handle", closed, payload, reply},
      {"no payload", handle_, nullptr, reply},
      {"no reply buffer", handle_, payload, nullptr},
  };
  for (const Case& c : cases) {
    platform::SetLastError(0);
    EXPECT_EQ(Helper().send(c.handle, kLoopback, c.data, sizeof payload, &options, c.reply, sizeof reply, 100), 0u)
        << c.name;
    // The same status for a bad handle and for a missing buffer; the name of the case in the
    // message tells which one failed.
    EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ) << c.name;
  }
  // A second close and a close of null are reported with 0 and must not disturb the handle of the
  // fixture, which is used again below.
  EXPECT_EQ(Helper().close(closed), 0);
  EXPECT_EQ(Helper().close(nullptr), 0);
  // Still in working order.
  Request r;
  r.payload = Payload('K', 1);
  ExpectReplyTo(Echo(handle_, r), r, DefaultTtl());
}

// Calls the entry point directly, because Echo passes an option record with every request.
TEST_F(IcmpModule, NoOptionRecordSendsWithTheDefaults) {
  std::vector<std::uint8_t> payload = Payload('K', 3);
  std::vector<std::uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + payload.size());
  ASSERT_EQ(Helper().send(handle_, kLoopback, payload.data(), static_cast<std::uint16_t>(payload.size()), nullptr,
                          reply.data(), static_cast<std::uint32_t>(reply.size()), testwait::kLimitMs),
            1u);
  ICMP_ECHO_REPLY record;
  std::memcpy(&record, reply.data(), sizeof record);
  EXPECT_EQ(record.Status, IP_SUCCESS);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), reply.begin() + sizeof record));
}

TEST_F(IcmpModule, DontFragmentRefusesWhatExceedsTheMtu) {
  // 2000 bytes of payload make a packet of 2028, which is beyond this MTU. At the MTU of 65536
  // that is set again below, it would go out whole and the flag would make no difference.
  ASSERT_EQ(std::system("ip link set lo mtu 1500"), 0);
  struct Case {
    std::uint8_t flags;
    std::uint32_t count;
    std::uint32_t lastError;
  };
  // Without the flag the request goes out in fragments and the answer comes back whole. The last
  // case adds another bit to the flag and expects the same refusal, so the module has to test the
  // one bit and not compare the whole value.
  for (Case c : {Case{IP_FLAG_DF, 0, IP_PACKET_TOO_BIG}, Case{0, 1, 0}, Case{0x40 | IP_FLAG_DF, 0, IP_PACKET_TOO_BIG}}) {
    Request r;
    r.payload = Payload('K', c.flags, 2000);
    r.flags = c.flags;
    Outcome const out = Echo(handle_, r);
    EXPECT_EQ(out.count, c.count) << "flags " << int(c.flags);
    if (c.count == 0) {
      EXPECT_EQ(out.lastError, c.lastError) << "flags " << int(c.flags);
    } else {
      ExpectReplyTo(out, r, DefaultTtl());
    }
  }
  // The namespace is shared by the tests of this process, and later ones send packets larger than
  // 1500 bytes.
  ASSERT_EQ(std::system("ip link set lo mtu 65536"), 0);
}

TEST_F(IcmpModule, RefusedSendsGiveTheirStatus) {
  // Routes of our own namespace that refuse two loopback addresses.
  ASSERT_EQ(std::system("ip route add unreachable 127.0.0.2/32 table local && "
                        "ip route add prohibit 127.0.0.3/32 table local"),
            0);
  struct Case {
    const char* destination;
    std::uint32_t lastError;
  };
  // Here the send itself fails, so the count is 0 and the status comes as last error. A router's
  // report gives a count of 1 with the status in the record instead.
  for (Case c : {Case{"127.0.0.2", IP_DEST_HOST_UNREACHABLE}, Case{"127.0.0.3", IP_BAD_DESTINATION}}) {
    Request r;
    r.payload = Payload('K', 9);
    r.destination = inet_addr(c.destination);
    Outcome const out = Echo(handle_, r);
    EXPECT_EQ(out.count, 0u) << c.destination;
    EXPECT_EQ(out.lastError, c.lastError) << c.destination;
  }
  Request ttl0;
  ttl0.payload = Payload('K', 10);
  // A TTL of 0 is refused as a bad request; it is not replaced by a default.
  ttl0.ttl = 0;
  Outcome const out = Echo(handle_, ttl0);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(out.lastError, IP_BAD_REQ);
  // The routes would outlive the test and refuse these addresses to later ones, so both are
  // removed again.
  std::system("ip route del unreachable 127.0.0.2/32 table local; ip route del prohibit 127.0.0.3/32 table local");
}

// Adds the fake peer, which answers in the kernel's place for as long as the test runs. The first
// payload byte of a request chooses what comes back.
class IcmpModuleWithPeer : public IcmpModule {
 protected:
  void SetUp() override {
    IcmpModule::SetUp();
    // A skip or a failed ASSERT in the base's SetUp returns to this function. Without the check
    // the peer would be built on sockets that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    peer_ = std::make_unique<FakePeer>(g_namespace.sniffer, g_namespace.injector);
  }
  void TearDown() override {
    // The end of the peer turns the kernel's own echo replies on again, which the tests without a
    // peer depend on.
    peer_.reset();
    IcmpModule::TearDown();
  }
  std::unique_ptr<FakePeer> peer_;
};

// A report from a router ends the request with a count of 1: the record then carries the mapped
// status, the router's address in place of the destination, and no data.
TEST_F(IcmpModuleWithPeer, ErrorsAboutTheRequestGiveTheirStatusAndSender) {
  struct Case {
    char mode;
    std::uint8_t code;
    const char* sender;
    std::uint32_t status;
  };
  Case const cases[] = {
      {'T', 0, "127.0.0.5", IP_TTL_EXPIRED_TRANSIT},    {'T', 1, "127.0.0.5", IP_TTL_EXPIRED_REASSEM},
      {'U', 0, "127.0.0.6", IP_DEST_NET_UNREACHABLE},   {'U', 1, "127.0.0.6", IP_DEST_HOST_UNREACHABLE},
      {'U', 2, "127.0.0.6", IP_DEST_PROT_UNREACHABLE},  {'U', 3, "127.0.0.6", IP_DEST_PORT_UNREACHABLE},
      {'U', 13, "127.0.0.6", IP_DEST_HOST_UNREACHABLE}, {'U', 9, "127.0.0.6", IP_DEST_NET_UNREACHABLE},
      {'P', 0, "127.0.0.7", IP_PARAM_PROBLEM},          {'Q', 0, "127.0.0.8", IP_SOURCE_QUENCH},
  };
  std::uint32_t number = 100;
  for (const Case& c : cases) {
    // The kernel keeps reassembly time-outs from datagram sockets altogether.
    if (g_path == EchoPath::Datagram && c.status == IP_TTL_EXPIRED_REASSEM) continue;
    Request r;
    r.payload = Payload(c.mode, ++number);
    // The peer takes the ICMP code of its report from the second payload byte. It uses the byte
    // for 'T' and 'U' and sends 'P' and 'Q' with code 0.
    r.payload[1] = c.code;
    Outcome const out = Echo(handle_, r);
    SCOPED_TRACE(testing::Message() << c.mode << " code " << int(c.code));
    ASSERT_EQ(out.count, 1u) << "last error " << out.lastError;
    EXPECT_EQ(out.record.Status, c.status);
    EXPECT_EQ(Dotted(out.record.Address), c.sender);
    EXPECT_EQ(out.record.DataSize, 0u);
    EXPECT_EQ(out.record.Options.Ttl, halvoro::test::kPeerTtl);
    EXPECT_LE(out.record.RoundTripTime, out.elapsedMs);
  }
}

// Off a flow, on one (where each request has an identifier of its own), on
// it keeping the handle's identifier (round after round from one socket, a
// late answer then comes to the socket of the next request), and off it
// again (with the handle's own identifier once more).
struct FlowCase {
  // 0 takes the handle off its flow.
  std::uint32_t flow;
  // Whether the handle keeps one identifier from request to request.
  bool keep;
};
constexpr FlowCase kFlows[] = {{0, false}, {0x5eed1234u, false}, {0x5eed1234u, true}, {0, false}};

TEST_F(IcmpModuleWithPeer, OnlyTheAnswerToThisRequestIsTaken) {
  // Around each genuine reply come a stale reply, another identifier's reply,
  // reports about another identifier and the previous sequence, and after it
  // a duplicate that the next request must not take.
  for (auto const [flow, keep] : kFlows) {
    SCOPED_TRACE(testing::Message() << "flow " << flow << (keep ? ", identifier kept" : ""));
    // The setting is changed on the same open handle from case to case, so the test also covers
    // the passage from one mode to the next.
    ASSERT_EQ(Helper().setFlow(handle_, flow), 1);
    ASSERT_EQ(Helper().keep(handle_, keep ? 1 : 0), 1);
    // Repeated so that the duplicate of one round can still be waiting when the next request is
    // sent. Its payload is all 'D', so taking it would fail the comparison of the data.
    for (std::uint32_t i = 0; i < 20; ++i) {
      Request r;
      r.payload = Payload('E', i);
      ExpectReplyTo(Echo(handle_, r), r, halvoro::test::kPeerTtl);
    }
  }
}

TEST_F(IcmpModuleWithPeer, RequestsOnAFlowShareTheirChecksumEachWithAPairOfItsOwn) {
  // Two handles on one flow, as two hops of a trace, and one on another.
  HANDLE const second = Open();
  HANDLE const other = Open();
  struct Case {
    HANDLE handle;
    std::uint32_t flow;
  };
  Case const cases[] = {{handle_, 0x5eed1234u}, {second, 0x5eed1234u}, {other, 0x0bad0002u}};
  for (Case const& c : cases) ASSERT_EQ(Helper().setFlow(c.handle, c.flow), 1);
  // The same bytes in each request, so a difference between two checksums can come from the
  // identifier and the sequence alone.
  std::vector<std::uint8_t> const payload(32, 'X');
  for (int round = 0; round < 10; ++round) {
    for (Case const& c : cases) {
      Request r;
      r.payload = payload;
      ExpectReplyTo(Echo(c.handle, r), r, halvoro::test::kPeerTtl);
    }
  }
  std::vector<FakePeer::Seen> const seen = peer_->Requests();
  // Three handles in ten rounds. Each blocking request ends before the next is sent, so the peer
  // sees them in the order of the loops and i % 3 tells the handle.
  ASSERT_EQ(seen.size(), 30u);
  std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    bool const sameFlow = i % 3 != 2;
    // The request to compare with: number 0 for the two handles that share a flow, number 2 for
    // the handle on the other one.
    FakePeer::Seen const& first = seen[i % 3 == 2 ? 2 : 0];
    EXPECT_EQ(seen[i].checksum, first.checksum) << "request " << i;
    // The checksum adds with the carry brought round, which is arithmetic modulo 0xffff.
    // Identifier 0x1000 with sequence 0x0234 and identifier 0x0fff with sequence 0x0235 both add
    // up to 0x1234 and so give the same checksum.
    EXPECT_EQ((seen[i].id + seen[i].sequence) % 0xffff, (first.id + first.sequence) % 0xffff) << "request " << i;
    // The pair is what tells one request's answer from another's, so sharing a checksum must not
    // come at the price of a repeated pair.
    EXPECT_TRUE(pairs.insert({seen[i].id, seen[i].sequence}).second) << "request " << i << " repeats a pair";
    if (sameFlow) {
      EXPECT_NE(seen[i].checksum, seen[2].checksum) << "request " << i;
    }
  }
}

TEST_F(IcmpModuleWithPeer, RequestsKeepingTheirIdentifierOnAFlowHaveItsChecksum) {
  // As the hops of a trace in rounds: two handles on one flow and one on
  // another, each keeping its identifier. Their requests have the checksum
  // that a request on their flow has without (and the flow's label), each
  // handle one identifier throughout, each request a sequence of its own, and
  // the reply data is the payload as given. A payload under 2 bytes has no
  // word to change: its requests take pairs of the flow.
  HANDLE const second = Open();
  HANDLE const other = Open();
  struct Member {
    HANDLE handle;
    std::uint32_t flow;
  };
  Member const members[] = {{handle_, 0x5eed1234u}, {second, 0x5eed1234u}, {other, 0x0bad0002u}};
  // One byte has no word to change, 5 and 33 are odd sizes and 32 an even one.
  for (std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{32}, std::size_t{33}}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    Request r;
    r.payload = Payload('K', 3, size);
    // The checksum of each flow, from a request that does not keep its identifier.
    std::vector<std::uint16_t> flowChecksums;
    // One handle for each of the two flows, so flowChecksums[0] belongs to the first two members
    // and flowChecksums[1] to the third.
    for (Member const& m : {members[0], members[2]}) {
      ASSERT_EQ(Helper().setFlow(m.handle, m.flow), 1);
      ASSERT_EQ(Helper().keep(m.handle, 0), 1);
      ExpectReplyTo(Echo(m.handle, r), r, halvoro::test::kPeerTtl);
      // The peer notes a request before it answers, so once the reply is here the last entry is
      // this request.
      flowChecksums.push_back(peer_->Requests().back().checksum);
    }
    EXPECT_NE(flowChecksums[0], flowChecksums[1]);
    // The peer's list grows over the whole test, so the requests of this size are counted from
    // here on.
    std::size_t const first = peer_->Requests().size();
    for (Member const& m : members) {
      ASSERT_EQ(Helper().setFlow(m.handle, m.flow), 1);
      ASSERT_EQ(Helper().keep(m.handle, 1), 1);
    }
    for (int round = 0; round < 10; ++round) {
      for (Member const& m : members) ExpectReplyTo(Echo(m.handle, r), r, halvoro::test::kPeerTtl);
    }
    std::vector<FakePeer::Seen> const seen = peer_->Requests();
    ASSERT_EQ(seen.size(), first + 30);
    std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;
    std::set<std::uint16_t> identifiers[3];
    for (std::size_t i = first; i < seen.size(); ++i) {
      // The members send in turn, one blocking request each. Entry first + 5 is therefore the
      // third member's in the second round.
      std::size_t const member = (i - first) % 3;
      EXPECT_EQ(seen[i].checksum, flowChecksums[member == 2 ? 1 : 0]) << "request " << i - first;
      EXPECT_TRUE(pairs.insert({seen[i].id, seen[i].sequence}).second) << "request " << i - first << " repeats a pair";
      identifiers[member].insert(seen[i].id);
    }
    for (std::size_t member = 0; member < 3; ++member) {
      if (size >= 2) {
        EXPECT_EQ(identifiers[member].size(), 1u) << "handle " << member;
      } else {
        // With a single byte the flow is kept by the pair instead, so the ten requests of a handle
        // show ten identifiers even though it was asked to keep one.
        EXPECT_EQ(identifiers[member].size(), 10u) << "handle " << member;
      }
    }
  }
}

// The answer to a request that has timed out arrives just before the answer to the next one. The
// next request has to pass over it and take its own, even where both come to the same socket.
TEST_F(IcmpModuleWithPeer, LateAnswerIsNotCreditedToTheNextRequest) {
  for (auto const [flow, keep] : kFlows) {
    SCOPED_TRACE(testing::Message() << "flow " << flow << (keep ? ", identifier kept" : ""));
    ASSERT_EQ(Helper().setFlow(handle_, flow), 1);
    ASSERT_EQ(Helper().keep(handle_, keep ? 1 : 0), 1);
    for (std::uint32_t i = 0; i < 10; ++i) {
      Request early;
      early.payload = Payload('H', 2 * i);  // answered only once the next request is seen
      // Even rounds give up at once and odd ones wait 20 ms, so the request is abandoned both
      // without a wait and after one.
      early.timeoutMs = i % 2 == 0 ? 0 : 20;
      Outcome const first = Echo(handle_, early);
      EXPECT_EQ(first.count, 0u);
      EXPECT_EQ(first.lastError, IP_REQ_TIMED_OUT);
      Request next;
      // The numbers 2 * i and 2 * i + 1 keep the payloads of the two requests apart, so a late
      // answer taken by mistake shows in the data.
      next.payload = Payload('K', 2 * i + 1);
      ExpectReplyTo(Echo(handle_, next), next, halvoro::test::kPeerTtl);
    }
  }
}

TEST_F(IcmpModuleWithPeer, SilenceEndsWithTimedOutAfterTheTimeout) {
  for (std::uint32_t timeout : {0u, 1u, 50u, 300u}) {
    Request r;
    r.payload = Payload('S', timeout);
    r.timeoutMs = timeout;
    Outcome const out = Echo(handle_, r);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.lastError, IP_REQ_TIMED_OUT);
    // Only the lower bound is checked. How much later the call returns depends on the load of the
    // machine.
    EXPECT_GE(out.elapsedMs, timeout);
  }
}

// True while the thread waits in ppoll (the module's wait for an answer).
bool IsPolling(int tid) {
  // For a blocked thread this file begins with the number of its system call. For a running one it
  // holds a word instead, the read of a number fails and the answer is false.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_ppoll;
}

// The cancel must reach a request that is already waiting, and it stays with the handle: later
// requests on it are refused before they are sent, while other handles are not touched.
TEST_F(IcmpModuleWithPeer, CancelEndsTheWaitAtOnceAndRefusesLaterRequests) {
  ASSERT_NE(Helper().cancel, nullptr);
  // The sender's thread id, or 0 as long as that thread has not stored it.
  std::atomic<int> waiter{0};
  Outcome silent;
  std::thread sender([&] {
    waiter = static_cast<int>(gettid());
    Request r;
    r.payload = Payload('S', 7);
    r.timeoutMs = 600000;  // beyond the test's limit: only the cancel can end it
    silent = Echo(handle_, r);
  });
  // Waits until the sender sits in the module's wait. A cancel that came before the request was
  // sent would test the refusal of a new request rather than the end of a wait.
  ASSERT_TRUE(testwait::Eventually([&] { return waiter != 0 && IsPolling(waiter); }));
  EXPECT_EQ(Helper().cancel(handle_), 1);
  // The join also makes the outcome written by the other thread readable here without a lock.
  sender.join();
  EXPECT_EQ(silent.count, 0u);
  EXPECT_EQ(silent.lastError, ERROR_OPERATION_ABORTED);

  // Later requests on the handle fail at once without being sent.
  std::uint64_t const before = IcmpCounter("OutEchos");
  Request next;
  next.payload = Payload('K', 8);
  Outcome const refused = Echo(handle_, next);
  EXPECT_EQ(refused.count, 0u);
  EXPECT_EQ(refused.lastError, ERROR_OPERATION_ABORTED);
  // The counter has not moved since the cancel, so the refused request never left.
  EXPECT_EQ(IcmpCounter("OutEchos"), before);

  // Other handles go on; an unknown or closed handle is refused.
  HANDLE const other = Open();
  ExpectReplyTo(Echo(other, next), next, halvoro::test::kPeerTtl);
  // A value that no create gave out. It has to be looked up and refused, not followed as a
  // pointer.
  EXPECT_EQ(Helper().cancel(reinterpret_cast<HANDLE>(std::uintptr_t{0x1234})), 0);
  EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
}

// Does nothing, but has to exist: without a handler SIGUSR1 would end the process, and an ignored
// signal would not interrupt a wait.
void OnSignal(int) {}

TEST_F(IcmpModuleWithPeer, SignalsDoNotCutTheWaitShort) {
  struct sigaction action{};
  action.sa_handler = OnSignal;  // no SA_RESTART: every wait is interrupted
  struct sigaction previous{};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  pthread_t const waiter = pthread_self();
  std::atomic<bool> done{false};
  // A signal every 2 ms comes some hundred times during the wait of 200 ms. The module has to go
  // on with the time that is left: returning early would break the lower bound below, and starting
  // anew each time would never end.
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Request silent;
  silent.payload = Payload('S', 1);
  silent.timeoutMs = 200;
  Outcome const out = Echo(handle_, silent);
  Request answered;
  answered.payload = Payload('K', 2);
  Outcome const reply = Echo(handle_, answered);
  // The interrupter is stopped and joined before the former handler comes back. A signal after
  // that could meet the default action, which ends the process.
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(out.lastError, IP_REQ_TIMED_OUT);
  EXPECT_GE(out.elapsedMs, silent.timeoutMs);
  ExpectReplyTo(reply, answered, halvoro::test::kPeerTtl);
}

// 64 threads with a handle each ping loopback at once; every reply must be the
// thread's own (its payload), never another handle's or an earlier request's.
// With a flow value all handles share it, as the hops of a trace do.
void PingFromManyThreads(char mode, std::uint8_t ttl, std::uint32_t flow = 0, bool keep = false) {
  constexpr int kThreads = 64;
  constexpr std::uint32_t kRequests = 25;
  std::vector<HANDLE> handles(kThreads);
  for (HANDLE& h : handles) {
    // The handles are made before the threads start, so a failure here can still leave the
    // function with no thread running.
    h = Helper().create();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Helper().setFlow(h, flow), 1);
    ASSERT_EQ(Helper().keep(h, keep ? 1 : 0), 1);
  }
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kRequests; ++i) {
        Request r;
        // Thread 3 with request 5 has the number 0x30005 and 27 bytes. The sizes run from 24 to
        // 87, so an answer meant for another thread differs in its length as well as in its bytes.
        r.payload = Payload(mode, static_cast<std::uint32_t>(t) << 16 | i, 24 + t);
        Outcome const out = Echo(handles[t], r);
        // No answer and a wrong answer are counted apart, as the first means a lost reply and the
        // second one that was credited to the wrong request. The counters are atomic, and the
        // checks are made after the join.
        if (out.count != 1) {
          ++failed;
        } else if (out.data != r.payload || out.record.Status != IP_SUCCESS || out.record.Address != kLoopback ||
                   out.record.Options.Ttl != ttl) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (HANDLE h : handles) EXPECT_EQ(Helper().close(h), 1);
  EXPECT_EQ(wrong.load(), 0) << "replies credited to the wrong request";
  EXPECT_EQ(failed.load(), 0) << "requests without their reply";
}

// Off a flow, on one, and on one keeping the handle's identifier; with the
// kernel's replies, and with the fake peer's amid noise.
constexpr FlowCase kManyHandlesFlows[] = {{0, false}, {0x5eed1234u, false}, {0x5eed1234u, true}};

TEST_F(IcmpModule, ManyHandlesAtOnceEachGetOnlyTheirOwnReplies) {
  for (auto const [flow, keep] : kManyHandlesFlows) {
    SCOPED_TRACE(testing::Message() << "flow " << flow << (keep ? ", identifier kept" : ""));
    // Answered by the kernel, so the replies carry its default TTL.
    PingFromManyThreads('K', DefaultTtl(), flow, keep);
  }
}

TEST_F(IcmpModuleWithPeer, ManyHandlesAtOnceAmidNoiseEachGetOnlyTheirOwnReplies) {
  for (auto const [flow, keep] : kManyHandlesFlows) {
    SCOPED_TRACE(testing::Message() << "flow " << flow << (keep ? ", identifier kept" : ""));
    // In mode 'E' the peer sends six packets for each request, one of which is the genuine reply.
    // The many threads thus meet far more foreign packets than answers of their own.
    PingFromManyThreads('E', halvoro::test::kPeerTtl, flow, keep);
  }
}

TEST_F(IcmpModule, FlowOfAnUnknownHandleIsRefused) {
  HANDLE const closed = Helper().create();
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_EQ(Helper().close(closed), 1);
  // An arbitrary value and the value of a handle that was valid a moment ago: both must be refused
  // by both calls.
  for (HANDLE const h : {reinterpret_cast<HANDLE>(0x1234), closed}) {
    platform::SetLastError(0);
    EXPECT_EQ(Helper().setFlow(h, 7), 0);
    EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
    // Cleared once more, since both calls are expected to leave the same error and that of the
    // first would otherwise hide a missing one in the second.
    platform::SetLastError(0);
    EXPECT_EQ(Helper().keep(h, 1), 0);
    EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
  }
}

// The listing opens a descriptor of its own and counts it too. That happens at each call, so two
// counts can be compared although neither is the exact number.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The identifiers of raw handles: distinct within the process, and drawn at
// random, so that handles opened one after another do not carry consecutive
// identifiers (which two tracers starting from two random points would soon
// share). The test's sniffer sees the identifier of each handle's request.
TEST_F(IcmpModule, RawHandlesCarryDistinctRandomIdentifiers) {
  if (g_path != EchoPath::Raw) GTEST_SKIP() << "the kernel chooses a datagram socket's identifier";
  // A set bit blocks its type, so echo requests alone reach the sniffer and the kernel's replies
  // do not.
  icmp_filter filter{~(1u << ICMP_ECHO)};
  setsockopt(g_namespace.sniffer, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  std::uint8_t buffer[65536];
  // Empties the queue of what earlier tests left there, until recv reports that nothing is
  // waiting.
  while (recv(g_namespace.sniffer, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
  }
  constexpr int kHandles = 16;
  for (int i = 0; i < kHandles; ++i) {
    Request r;
    r.payload = Payload('I', static_cast<std::uint32_t>(i));
    // The second byte carries the index of the handle, so the identifiers can be put back in the
    // order of opening whatever order they are read in.
    r.payload[1] = static_cast<std::uint8_t>(i);
    ExpectReplyTo(Echo(Open(), r), r, DefaultTtl());
  }
  std::vector<std::uint16_t> ids(kHandles);
  for (int seen = 0; seen < kHandles;) {
    ssize_t const n = recv(g_namespace.sniffer, buffer, sizeof buffer, 0);
    ASSERT_GE(n, 0);
    std::size_t const header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
    // Needs the 8 bytes of the ICMP header and the two payload bytes read here. Other packets are
    // passed over without being counted.
    if (static_cast<std::size_t>(n) < header + 10 || buffer[header] != ICMP_ECHO || buffer[header + 8] != 'I') continue;
    ids[buffer[header + 9]] = static_cast<std::uint16_t>(buffer[header + 4] << 8 | buffer[header + 5]);
    ++seen;
  }
  // Sorted in a copy, as equal identifiers then lie side by side, while the check for consecutive
  // ones further down needs the order in which the handles were opened.
  std::vector<std::uint16_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two handles share an identifier";
  int consecutive = 0;
  // The cast lets the step from 0xffff to 0 count as consecutive too.
  for (int i = 1; i < kHandles; ++i) consecutive += ids[i] == static_cast<std::uint16_t>(ids[i - 1] + 1);
  // Random numbers may follow one another by chance, so one or two such pairs of the fifteen are
  // let pass.
  EXPECT_LT(consecutive, 3) << "identifiers follow one another";
}

// Without a descriptor for its socket a handle fails with IP_NO_RESOURCES,
// on either path: the datagram socket's EMFILE must not pass for a refusal
// and send the module on to the raw socket, whose refusal would hide it.
TEST_F(IcmpModule, NoDescriptorForTheSocketIsNoResources) {
  // The two lowest free numbers: the first for the module's wake-up
  // descriptor, the second, where the limit lies, for its socket.
  std::vector<int> free;
  // fcntl fails for a number that is not open. A new descriptor gets the lowest free number, so
  // these two are the next that will be given out.
  for (int fd = 0; free.size() < 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) free.push_back(fd);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // The limit is one above the highest number allowed. With 5 and 6 free, a limit of 6 still lets
  // 5 be opened and refuses 6.
  tight.rlim_cur = static_cast<rlim_t>(free[1]);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  platform::SetLastError(0);
  HANDLE const h = Helper().create();
  // Read before the limit is put back, so that no later call can change it.
  std::uint32_t const error = platform::GetLastError();
  // Restored ahead of the checks, since whatever runs next may need descriptors of its own.
  setrlimit(RLIMIT_NOFILE, &saved);
  if (h != INVALID_HANDLE_VALUE) Helper().close(h);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, IP_NO_RESOURCES);
}

// The receive buffers of the sockets behind the descriptors opened since `before`.
std::vector<int> ReceiveBuffersOfNewSockets(std::vector<std::string> const& before) {
  std::vector<int> buffers;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::string const name = entry.path().filename();
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    std::error_code error;
    // The new descriptors include the one that the listing itself uses, so the link has to name a
    // socket. A link that cannot be read gives an empty path and is passed over in the same way.
    if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) != 0) continue;
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(std::stoi(name), SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) buffers.push_back(size);
  }
  return buffers;
}

// A flood of answers aimed at a handle's identifier must not crowd its own
// answer out of a small queue: both kinds of socket get 1 MiB (as far as
// net.core.rmem_max lets a process without CAP_NET_ADMIN go; the kernel
// reports twice what it was given).
TEST_F(IcmpModule, BothKindsOfSocketGetTheSameLargeReceiveBuffer) {
  std::vector<std::string> before;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) before.push_back(entry.path().filename());
  HANDLE const h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int const rmemMax = std::stoi(halvoro::test::ReadSysctl("net/core/rmem_max"));
  int const rmemDefault = std::stoi(halvoro::test::ReadSysctl("net/core/rmem_default"));
  // With rmem_max and rmem_default both at 212992 the least is 425984; with an rmem_max of 4 MiB
  // it is 2097152, twice the 1 MiB that is asked for. The larger of the two settings counts
  // because a socket starts with the default.
  int const least = 2 * std::min(1 << 20, std::max(rmemMax, rmemDefault));
  std::vector<int> const buffers = ReceiveBuffersOfNewSockets(before);
  // One handle opens one socket. Any other number would mean that the value checked below may
  // belong to something else.
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_GE(buffers[0], least);
  EXPECT_GT(buffers[0], rmemDefault);
}

TEST_F(IcmpModule, TwoHundredFiftyFiveHandlesAtOnceWorkAndCloseCleanly) {
  // Taken while the fixture's handle is already open, so that handle is in both counts.
  std::size_t const before = OpenDescriptors();
  std::vector<HANDLE> handles;
  for (int i = 0; i < 255; ++i) {
    handles.push_back(Helper().create());
    ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << "handle " << i;
  }
  // Each answers its own request, whichever order they are used in.
  for (std::uint32_t i = 255; i-- > 0;) {
    Request r;
    r.payload = Payload('K', i);
    SCOPED_TRACE(testing::Message() << "handle " << i);
    ExpectReplyTo(Echo(handles[i], r), r, DefaultTtl());
  }
  for (HANDLE h : handles) EXPECT_EQ(Helper().close(h), 1);
  // Each close has to give back whatever descriptors its handle had; a single one left behind
  // shows here.
  EXPECT_EQ(OpenDescriptors(), before);
}

// --- Requests split into their send and the taking of their answer ----------

int Start(HANDLE handle, const Request& r) {
  // A copy that is gone once the start returns: the request must not need it.
  std::vector<std::uint8_t> payload = r.payload;
  IP_OPTION_INFORMATION options{r.ttl, 0, r.flags, 0, 0};
  platform::SetLastError(0);
  return Helper().start(handle, r.destination, payload.data(), static_cast<std::uint16_t>(payload.size()),
                        &options);
}

// One attempt to take the answer of a started request. With timedOut false a count of 0 and
// IP_PENDING mean that it still waits; with true the request ends even without an answer.
Outcome Take(HANDLE handle, std::uint32_t replySize, bool timedOut) {
  std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(replySize, 1), 0);
  platform::SetLastError(0);
  Outcome out;
  out.count = Helper().take(handle, buffer.data(), replySize, timedOut ? 1 : 0);
  out.lastError = platform::GetLastError();
  ReadRecord(out, buffer);
  return out;
}

std::uint32_t ReplySizeFor(const Request& r) {
  return static_cast<std::uint32_t>(sizeof(ICMP_ECHO_REPLY) + r.payload.size());
}

// As the loop of a run in rounds: polls the descriptors of the requests
// waiting on `handles` together, on this one thread, and hands each readable
// one to `take` (its index; whether the test's limit has passed), which tells
// whether the request has ended. Once the limit has passed every request
// left is taken as timed out.
template <class TakeOne>
void ServeOnOneThread(const std::vector<HANDLE>& handles, TakeOne take) {
  // One entry for each handle. An ended request stays in the vectors and is left out of the next
  // poll, so the indexes given to take stay the same throughout.
  std::vector<bool> ended(handles.size(), false);
  std::size_t left = handles.size();
  auto const limit = std::chrono::steady_clock::now() + testwait::kLimit;
  while (left > 0) {
    std::vector<pollfd> waits;
    // Poll entries and requests part ways once a request has ended: with request 0 done, waits[0]
    // belongs to request 1 and which[0] is 1.
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (ended[i]) continue;
      int const fd = Helper().descriptor(handles[i]);
      EXPECT_GE(fd, 0) << "request " << i << " has no descriptor";
      waits.push_back({fd, POLLIN, 0});
      which.push_back(i);
    }
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    // The time left is held at 0 or above, since a negative timeout would make poll wait without
    // end.
    int const ready = poll(waits.data(), waits.size(), static_cast<int>(std::max<long long>(0, ms.count())));
    if (ready < 0 && errno == EINTR) continue;
    ASSERT_GE(ready, 0) << std::strerror(errno);
    // Nothing became readable before the limit, so each request left is taken as timed out. The
    // callback has to end a request in that case, or the loop would not come to its end.
    bool const timedOut = ready == 0;
    for (std::size_t k = 0; k < waits.size(); ++k) {
      if (!timedOut && waits[k].revents == 0) continue;
      // A descriptor can be readable because of a packet that is not the answer. The request then
      // goes on waiting and is polled again in the next turn.
      if (!take(which[k], timedOut)) continue;
      ended[which[k]] = true;
      --left;
    }
  }
}

// Starts `requests` on `handles` (one each) and serves them on one thread;
// their outcomes, each with the time from its start to its take.
std::vector<Outcome> StartAndServe(const std::vector<HANDLE>& handles, const std::vector<Request>& requests) {
  // Both vectors are indexed like the handles. A handle holds one waiting request at a time, so
  // the handles given here must differ from one another.
  std::vector<Outcome> outcomes(handles.size());
  std::vector<std::chrono::steady_clock::time_point> started(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // Noted before the send, so the time measured covers the whole round trip.
    started[i] = std::chrono::steady_clock::now();
    EXPECT_EQ(Start(handles[i], requests[i]), 1) << "request " << i << ": last error " << platform::GetLastError();
  }
  ServeOnOneThread(handles, [&](std::size_t i, bool timedOut) {
    Outcome out = Take(handles[i], ReplySizeFor(requests[i]), timedOut);
    // Tells the loop to keep the request. The outcome is stored only once the request has ended,
    // so a pending take leaves no trace.
    if (out.count == 0 && out.lastError == IP_PENDING) return false;
    out.elapsedMs = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - started[i])
                                                   .count());
    outcomes[i] = out;
    return true;
  });
  return outcomes;
}

// The state of a handle before its first start and after the end of a request: no descriptor to
// poll, and a take is refused as a bad request, not reported as pending.
void ExpectNoneWaits(HANDLE handle) {
  EXPECT_EQ(Helper().descriptor(handle), -1);
  Outcome const out = Take(handle, 64, false);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(out.lastError, IP_BAD_REQ);
}

TEST_F(IcmpModuleWithPeer, SplitRequestsOfManyHandlesAreServedOnOneThread) {
  // Every flow setting, each with a genuine reply amid noise, a plain one, a
  // router's time-exceeded and an unreachable (these two come by a datagram
  // socket's error queue, which its descriptor reports as well).
  struct Kind {
    char mode;
    std::uint8_t code;
    std::uint32_t status;
    const char* sender;
  };
  // Four kinds under four flow settings make sixteen handles, all of them waiting at once in each
  // round.
  Kind const kinds[] = {{'E', 0, IP_SUCCESS, "127.0.0.1"},
                        {'K', 0, IP_SUCCESS, "127.0.0.1"},
                        {'T', 0, IP_TTL_EXPIRED_TRANSIT, "127.0.0.5"},
                        {'U', 1, IP_DEST_HOST_UNREACHABLE, "127.0.0.6"}};
  std::vector<HANDLE> handles;
  std::vector<Kind> kindOf;
  for (auto const [flow, keep] : kFlows) {
    for (Kind const& kind : kinds) {
      handles.push_back(Open());
      ASSERT_EQ(Helper().setFlow(handles.back(), flow), 1);
      ASSERT_EQ(Helper().keep(handles.back(), keep ? 1 : 0), 1);
      kindOf.push_back(kind);
    }
  }
  // Counted with the handles open, so the comparison at the end shows only what the requests
  // themselves left behind.
  std::size_t const descriptors = OpenDescriptors();
  for (std::uint32_t round = 0; round < 3; ++round) {
    std::vector<Request> requests(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
      // The round stands in the upper half of the number and the handle in the lower one, and the
      // size grows by a byte per handle. An answer from another round or of another handle
      // therefore fails the comparison.
      requests[i].payload = Payload(kindOf[i].mode, round << 16 | static_cast<std::uint32_t>(i), 24 + i);
      requests[i].payload[1] = kindOf[i].code;
    }
    std::vector<Outcome> const outcomes = StartAndServe(handles, requests);
    for (std::size_t i = 0; i < handles.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", handle " << i << ", mode " << kindOf[i].mode);
      Outcome const& out = outcomes[i];
      ASSERT_EQ(out.count, 1u) << "last error " << out.lastError;
      EXPECT_EQ(out.record.Status, kindOf[i].status);
      EXPECT_EQ(Dotted(out.record.Address), kindOf[i].sender);
      EXPECT_EQ(out.record.Options.Ttl, halvoro::test::kPeerTtl);
      EXPECT_LE(out.record.RoundTripTime, out.elapsedMs);
      if (kindOf[i].status == IP_SUCCESS) {
        EXPECT_EQ(out.data, requests[i].payload);
      } else {
        EXPECT_EQ(out.record.DataSize, 0u);
      }
      // The take that handed over the answer also ended the request, so the handle is free for the
      // next round.
      ExpectNoneWaits(handles[i]);
    }
  }
  // The requests' own sockets (of a datagram handle on a flow) went with them.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(IcmpModuleWithPeer, SplitRequestWaitsUntilItsAnswerOrTheCallersTimeout) {
  for (auto const [flow, keep] : kFlows) {
    SCOPED_TRACE(testing::Message() << "flow " << flow << (keep ? ", identifier kept" : ""));
    ASSERT_EQ(Helper().setFlow(handle_, flow), 1);
    ASSERT_EQ(Helper().keep(handle_, keep ? 1 : 0), 1);
    ExpectNoneWaits(handle_);
    Request silent;
    // keep adds 0 or 1, which sets the payloads of the two cases with the same flow value apart.
    silent.payload = Payload('S', flow + keep);
    ASSERT_EQ(Start(handle_, silent), 1) << "last error " << platform::GetLastError();
    int const fd = Helper().descriptor(handle_);
    EXPECT_GE(fd, 0);
    // Taking too early does no harm: however often it is tried, the request keeps waiting behind
    // the same descriptor.
    for (int take = 0; take < 3; ++take) {
      Outcome const pending = Take(handle_, ReplySizeFor(silent), false);
      EXPECT_EQ(pending.count, 0u);
      EXPECT_EQ(pending.lastError, IP_PENDING);
      EXPECT_EQ(Helper().descriptor(handle_), fd) << "a pending take ended the request";
    }
    // The time is kept by the caller. The module learns that it is over from this argument and
    // then gives the request up.
    Outcome const late = Take(handle_, ReplySizeFor(silent), true);
    EXPECT_EQ(late.count, 0u);
    EXPECT_EQ(late.lastError, IP_REQ_TIMED_OUT);
    ExpectNoneWaits(handle_);
  }
}

TEST_F(IcmpModuleWithPeer, SplitRequestTakesNoAnswerOfTheOneBefore) {
  // The request before is answered only once this one is seen, after it
  // ended in one of the three ways a request can end without its answer.
  enum class End { TimedOutAtTake, GivenUpByAStart, GivenUpByABlockingRequest };
  for (auto const [flow, keep] : kFlows) {
    ASSERT_EQ(Helper().setFlow(handle_, flow), 1);
    ASSERT_EQ(Helper().keep(handle_, keep ? 1 : 0), 1);
    std::uint32_t number = 0;
    for (End end : {End::TimedOutAtTake, End::GivenUpByAStart, End::GivenUpByABlockingRequest}) {
      SCOPED_TRACE(testing::Message() << "flow " << flow << (keep ? ", identifier kept" : "") << ", end "
                                      << static_cast<int>(end));
      Request early;
      early.payload = Payload('H', ++number);
      ASSERT_EQ(Start(handle_, early), 1);
      // GivenUpByAStart has no branch of its own: the request is left waiting, and the start
      // inside StartAndServe takes its place.
      if (end == End::TimedOutAtTake) {
        EXPECT_EQ(Take(handle_, ReplySizeFor(early), true).lastError, IP_REQ_TIMED_OUT);
      }
      if (end == End::GivenUpByABlockingRequest) {
        Request between;
        // Held back as well. The peer answers the first request when it sees this one, and this
        // one just before it answers the next, so the next has a late answer to pass over here
        // too.
        between.payload = Payload('H', ++number);
        between.timeoutMs = 0;
        EXPECT_EQ(Echo(handle_, between).lastError, IP_REQ_TIMED_OUT);
      }
      Request next;
      next.payload = Payload('K', ++number);
      std::vector<Outcome> const out = StartAndServe({handle_}, {next});
      ExpectReplyTo(out[0], next, halvoro::test::kPeerTtl);
    }
  }
}

TEST_F(IcmpModuleWithPeer, CancelEndsAWaitingSplitRequestAndRefusesLaterStarts) {
  ASSERT_NE(Helper().cancel, nullptr);
  Request silent;
  silent.payload = Payload('S', 11);
  ASSERT_EQ(Start(handle_, silent), 1);
  // From another thread, as a run's cancel comes.
  std::thread([this] { EXPECT_EQ(Helper().cancel(handle_), 1); }).join();
  // Taken without a timeout: the cancel alone has to end the request, and the status tells it from
  // one that is merely pending.
  Outcome const aborted = Take(handle_, ReplySizeFor(silent), false);
  EXPECT_EQ(aborted.count, 0u);
  EXPECT_EQ(aborted.lastError, ERROR_OPERATION_ABORTED);
  ExpectNoneWaits(handle_);

  std::uint64_t const before = IcmpCounter("OutEchos");
  Request next;
  next.payload = Payload('K', 12);
  // The cancel outlasts the request it ended, so the handle takes no further start. The error is
  // read in the next line, before any other call.
  EXPECT_EQ(Start(handle_, next), 0);
  EXPECT_EQ(platform::GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(IcmpCounter("OutEchos"), before) << "sent anyway";
  ExpectNoneWaits(handle_);
  // Other handles go on.
  HANDLE const other = Open();
  ExpectReplyTo(StartAndServe({other}, {next})[0], next, halvoro::test::kPeerTtl);
}

TEST_F(IcmpModule, SplitRequestsRefuseWhatCannotBeSentOrTaken) {
  HANDLE const closed = Helper().create();
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_EQ(Helper().close(closed), 1);
  std::uint8_t payload[8] = {};
  IP_OPTION_INFORMATION options{64, 0, 0, 0, 0};
  struct StartCase {
    const char* what;
    HANDLE handle;
    void* data;
  };
  for (StartCase const& c : {StartCase{"null handle", nullptr, payload}, StartCase{"closed handle", closed, payload},
                             StartCase{"no payload", handle_, nullptr}}) {
    platform::SetLastError(0);
    EXPECT_EQ(Helper().start(c.handle, kLoopback, c.data, sizeof payload, &options), 0) << c.what;
    EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ) << c.what;
    // A refused start must leave nothing that could be polled, and asking for the descriptor of a
    // handle that is not valid gives -1 as well.
    EXPECT_EQ(Helper().descriptor(c.handle), -1) << c.what;
  }
  // A closed handle is refused even where the caller says that the time is over; it is not
  // reported as timed out.
  EXPECT_EQ(Take(closed, 64, true).lastError, IP_BAD_REQ);

  // A reply buffer that cannot take the answer ends the request; the size is
  // known only at the take.
  struct TakeCase {
    const char* what;
    bool buffer;
    std::uint32_t shortBy;
    std::uint32_t status;
  };
  // Each payload has 32 bytes. One byte short is the largest size that fails, and 32 short leaves
  // room for the bare record and nothing more.
  for (TakeCase const& c : {TakeCase{"a byte short", true, 1, IP_BUF_TOO_SMALL},
                            TakeCase{"no reply data", true, 32, IP_BUF_TOO_SMALL},
                            TakeCase{"no buffer", false, 0, IP_BAD_REQ}}) {
    SCOPED_TRACE(c.what);
    Request r;
    r.payload = Payload('K', 20);
    ASSERT_EQ(Start(handle_, r), 1);
    pollfd wait{Helper().descriptor(handle_), POLLIN, 0};
    // Waits until the answer is there. A take before that could report a pending request instead
    // of the fault in the buffer.
    ASSERT_EQ(poll(&wait, 1, testwait::kLimitMs), 1);
    platform::SetLastError(0);
    std::vector<std::uint8_t> buffer(ReplySizeFor(r));
    EXPECT_EQ(Helper().take(handle_, c.buffer ? buffer.data() : nullptr, ReplySizeFor(r) - c.shortBy, 0), 0u);
    EXPECT_EQ(platform::GetLastError(), c.status);
    // The refused take has used the request up; it cannot be repeated with a better buffer.
    ExpectNoneWaits(handle_);
  }
  // Still in working order, both ways.
  Request r;
  r.payload = Payload('K', 21);
  ExpectReplyTo(StartAndServe({handle_}, {r})[0], r, DefaultTtl());
  ExpectReplyTo(Echo(handle_, r), r, DefaultTtl());
}

TEST_F(IcmpModuleWithPeer, SplitRequestsKeepingTheirIdentifierOnAFlowHaveItsChecksum) {
  // The checksum of the flow, from a blocking request that does not keep
  // its identifier; then split requests of two handles that keep theirs.
  constexpr std::uint32_t kFlow = 0x5eed1234u;
  Request r;
  r.payload = std::vector<std::uint8_t>(32, 'X');
  ASSERT_EQ(Helper().setFlow(handle_, kFlow), 1);
  ExpectReplyTo(Echo(handle_, r), r, halvoro::test::kPeerTtl);
  // The peer saw this request before it answered, so with the reply here the last entry belongs to
  // it.
  std::uint16_t const checksum = peer_->Requests().back().checksum;
  std::vector<HANDLE> const handles = {Open(), Open()};
  for (HANDLE h : handles) {
    ASSERT_EQ(Helper().setFlow(h, kFlow), 1);
    ASSERT_EQ(Helper().keep(h, 1), 1);
  }
  std::size_t const first = peer_->Requests().size();
  for (int round = 0; round < 5; ++round) {
    // Both requests are started, in the order of the handles, before either is served. The entries
    // of the peer's list therefore alternate between the two handles.
    std::vector<Outcome> const out = StartAndServe(handles, {r, r});
    for (Outcome const& o : out) ExpectReplyTo(o, r, halvoro::test::kPeerTtl);
  }
  std::vector<FakePeer::Seen> const seen = peer_->Requests();
  ASSERT_EQ(seen.size(), first + 10);
  std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;
  std::set<std::uint16_t> identifiers[2];
  for (std::size_t i = first; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].checksum, checksum) << "request " << i - first;
    EXPECT_TRUE(pairs.insert({seen[i].id, seen[i].sequence}).second) << "request " << i - first << " repeats a pair";
    // Even entries are the first handle's and odd ones the second's, and each handle should show a
    // single identifier over the five rounds.
    identifiers[(i - first) % 2].insert(seen[i].id);
  }
  for (auto const& ids : identifiers) EXPECT_EQ(ids.size(), 1u);
}

// The prober: one socket for many requests at once, each with the caller's
// sequence number and its own TTL, each answer handed over with that sequence,
// its destination and the kernel's times.
struct ProberEntries {
  // The entry points of the prober, from the same library as the others. They are null without the
  // library, and the fixture checks them before use.
  IcmpOpenProberProc open = nullptr;
  IcmpProberDescriptorProc descriptor = nullptr;
  IcmpProberSendProc send = nullptr;
  IcmpProberTakeProc take = nullptr;
};

ProberEntries const& Prober() {
  static ProberEntries const entries = [] {
    ProberEntries e;
    void* const library = Helper().library;
    if (library == nullptr) return e;
    e.open = reinterpret_cast<IcmpOpenProberProc>(dlsym(library, "IcmpOpenProber"));
    e.descriptor = reinterpret_cast<IcmpProberDescriptorProc>(dlsym(library, "IcmpProberDescriptor"));
    e.send = reinterpret_cast<IcmpProberSendProc>(dlsym(library, "IcmpProberSend"));
    e.take = reinterpret_cast<IcmpProberTakeProc>(dlsym(library, "IcmpProberTake"));
    return e;
  }();
  return entries;
}

// One answer in its two parts: the sequence, destination and time that the prober hands over, and
// the echo record with the status.
struct ProbeAnswer {
  ICMP_PROBE_ANSWER answer{};
  ICMP_ECHO_REPLY record{};
};

// Adds an open IPv4 prober to the fake peer. Send and TakeUntil work on this one socket, so a test
// can have many requests under way before it takes the first answer.
class IcmpProber : public IcmpModuleWithPeer {
 protected:
  void SetUp() override {
    IcmpModuleWithPeer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Prober().open && Prober().descriptor && Prober().send && Prober().take);
    prober_ = Prober().open(AF_INET);
    ASSERT_NE(prober_, INVALID_HANDLE_VALUE) << "last error " << platform::GetLastError();
    // Handed to the list of the base fixture, so TearDown closes the prober through the same entry
    // point as an echo handle.
    opened_.push_back(prober_);
  }

  // Sends `payload` with this sequence and TTL (and flow); its send time.
  std::int64_t Send(std::uint16_t sequence, std::vector<std::uint8_t> payload, std::uint8_t ttl = 64,
                    std::uint32_t flow = 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = kLoopback;
    IP_OPTION_INFORMATION options{ttl, 0, 0, 0, 0};
    ICMP_PROBE_SENT sent{};
    // The result is checked here, so a test that goes on after a failed send already has its
    // failure noted; the time returned is then 0.
    EXPECT_EQ(Prober().send(prober_, reinterpret_cast<const sockaddr*>(&to), sizeof to, payload.data(),
                            static_cast<std::uint16_t>(payload.size()), &options, flow, sequence, &sent),
              1)
        << "last error " << platform::GetLastError();
    return sent.SentNs;
  }

  // Every answer that comes until `count` have, or the wait's bound passes.
  std::vector<ProbeAnswer> TakeUntil(std::size_t count) {
    std::vector<ProbeAnswer> answers;
    const auto limit = std::chrono::steady_clock::now() + testwait::kLimit;
    while (answers.size() < count && std::chrono::steady_clock::now() < limit) {
      pollfd ready{Prober().descriptor(prober_), POLLIN, 0};
      // Waits in slices of 100 ms, so the limit is looked at again even if nothing ever arrives.
      if (poll(&ready, 1, 100) <= 0) continue;
      // Takes what is waiting until the module reports IP_PENDING. More answers than asked for may
      // therefore come back, as the count is checked only between two polls.
      for (;;) {
        ProbeAnswer a;
        // Space for the record and 64 bytes of data, which is more than the 32 bytes that the
        // tests of this fixture send.
        std::vector<std::uint8_t> buffer(sizeof(ICMP_ECHO_REPLY) + 64);
        if (Prober().take(prober_, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &a.answer) == 0) {
          EXPECT_EQ(platform::GetLastError(), IP_PENDING);
          break;
        }
        std::memcpy(&a.record, buffer.data(), sizeof a.record);
        answers.push_back(a);
      }
    }
    return answers;
  }

  HANDLE prober_ = INVALID_HANDLE_VALUE;
};

// Many requests in flight at once, answered amid noise (answers with the
// sequence before, or another identifier): each of ours comes with its own
// sequence, from its destination, stamped after its send; none of another
// identifier comes at all.
TEST_F(IcmpProber, ManyRequestsInFlightEachAnswerWithItsSequenceAndTheKernelsTimes) {
  constexpr std::uint16_t kFirst = 40000;
  constexpr int kRequests = 8;
  std::vector<std::int64_t> sentAt;
  const auto before = std::chrono::system_clock::now();
  // Every second number, 40000 to 40014, so the sequence before a request, which the peer's noise
  // uses, is never that of another request: 40001 can only be noise of 40002.
  for (int i = 0; i < kRequests; ++i) sentAt.push_back(Send(static_cast<std::uint16_t>(kFirst + 2 * i), Payload('E', 900 + i)));
  // Each genuine reply comes with a duplicate, and a reply and a router's
  // report of the sequence before.
  const std::vector<ProbeAnswer> answers = TakeUntil(4 * kRequests);
  const auto after = std::chrono::system_clock::now();
  std::map<std::uint16_t, int> genuine;
  for (const ProbeAnswer& a : answers) {
    // 40004 gives index 2. For 39999 the division cuts -1 / 2 to 0, so that noise is let through
    // the bounds below and is sorted out by the remainder.
    const int index = (a.answer.Sequence - kFirst) / 2;
    ASSERT_GE(a.answer.Sequence, kFirst - 1);
    ASSERT_LT(index, kRequests);
    std::uint32_t destination = 0;
    std::memcpy(&destination, a.answer.Destination, sizeof destination);
    EXPECT_EQ(Dotted(destination), "127.0.0.1");
    // The remainder of 39999 is -1 and not 1, which is why it is compared with 0.
    if ((a.answer.Sequence - kFirst) % 2 != 0) continue;  // the noise of the next one's sequence before
    EXPECT_EQ(a.record.Status, IP_SUCCESS);
    ++genuine[a.answer.Sequence];
    EXPECT_GE(a.answer.ReceivedNs, sentAt[static_cast<std::size_t>(index)]) << a.answer.Sequence;
    // The bound is the length of the whole exchange, taken from the clock reads around it. A
    // receive time from a clock with another origin would land far outside it.
    EXPECT_LE(a.answer.ReceivedNs - sentAt[static_cast<std::size_t>(index)],
              std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count());
  }
  // Each request has to be found among the answers; a sum alone could hide a missing one behind a
  // third copy of another.
  ASSERT_EQ(genuine.size(), static_cast<std::size_t>(kRequests));
  for (const auto& [sequence, seen] : genuine) EXPECT_EQ(seen, 2) << sequence;  // the reply and its duplicate
}

// Each request's TTL goes with its packet; a router's report comes with the
// sequence of the request it quotes (through a datagram socket's error queue).
TEST_F(IcmpProber, EachRequestCarriesItsOwnTtlAndReportsComeWithTheirSequence) {
  for (std::uint8_t ttl : {3, 9, 64}) {
    std::vector<std::uint8_t> payload = Payload('T', ttl);
    payload[1] = 0;  // TTL exceeded in transit
    // The sequence holds the TTL, 1003 for TTL 3, so the two maps below can be compared with
    // values written out.
    Send(static_cast<std::uint16_t>(1000 + ttl), payload, ttl);
  }
  std::vector<std::uint8_t> unreachable = Payload('U', 2000);
  unreachable[1] = 1;  // host unreachable
  Send(2000, unreachable);
  const std::vector<ProbeAnswer> answers = TakeUntil(4);
  ASSERT_EQ(answers.size(), 4u);
  std::map<std::uint16_t, std::uint32_t> status;
  // Keyed by sequence because the order in which the reports arrive is not part of what is tested.
  for (const ProbeAnswer& a : answers) status[a.answer.Sequence] = a.record.Status;
  EXPECT_EQ(status, (std::map<std::uint16_t, std::uint32_t>{{1003, IP_TTL_EXPIRED_TRANSIT},
                                                             {1009, IP_TTL_EXPIRED_TRANSIT},
                                                             {1064, IP_TTL_EXPIRED_TRANSIT},
                                                             {2000, IP_DEST_HOST_UNREACHABLE}}));
  std::map<std::uint16_t, int> ttlOf;
  // The TTL as the peer read it from the IP header, which shows that each request left with its
  // own although one socket sent them all.
  for (const FakePeer::Seen& seen : peer_->Requests()) ttlOf[seen.sequence] = seen.ttl;
  EXPECT_EQ(ttlOf, (std::map<std::uint16_t, int>{{1003, 3}, {1009, 9}, {1064, 64}, {2000, 64}}));
}

// On a flow every request has the flow's checksum, whatever its sequence.
TEST_F(IcmpProber, RequestsOnAFlowShareTheirChecksum) {
  // The same payload under four sequences, the highest one, 65535, among them. The caller fixes
  // the sequence here, so something else in the packet has to make up for it.
  for (std::uint16_t sequence : {7, 300, 40000, 65535}) Send(sequence, Payload('K', 1), 64, 0x5eed1234u);
  ASSERT_EQ(TakeUntil(4).size(), 4u);
  std::set<std::uint16_t> checksums, sequences;
  for (const FakePeer::Seen& seen : peer_->Requests()) {
    checksums.insert(seen.checksum);
    sequences.insert(seen.sequence);
  }
  // Checked first: if the sequences had not arrived as given, equal checksums would prove nothing.
  EXPECT_EQ(sequences.size(), 4u);
  EXPECT_EQ(checksums.size(), 1u);
}

TEST_F(IcmpProber, RefusesWhatCannotBeSentOrTaken) {
  EXPECT_EQ(Prober().open(AF_UNIX), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = kLoopback;
  std::uint8_t data[8] = {};
  ICMP_PROBE_SENT sent{};
  struct Refused {
    const char* what;
    HANDLE prober;
    const sockaddr* to;
    std::uint32_t size;
    void* data;
    ICMP_PROBE_SENT* sent;
  };
  HANDLE const unknown = reinterpret_cast<HANDLE>(0x1234);
  // Each entry differs from a good call in one thing. The options are null in all of them, so the
  // missing record cannot be what is refused.
  for (const Refused& r : {Refused{"unknown prober", unknown, reinterpret_cast<sockaddr*>(&v4), sizeof v4, data, &sent},
                           Refused{"other family", prober_, reinterpret_cast<sockaddr*>(&v6), sizeof v6, data, &sent},
                           Refused{"short address", prober_, reinterpret_cast<sockaddr*>(&v4), 4, data, &sent},
                           Refused{"no payload", prober_, reinterpret_cast<sockaddr*>(&v4), sizeof v4, nullptr, &sent},
                           Refused{"no Sent", prober_, reinterpret_cast<sockaddr*>(&v4), sizeof v4, data, nullptr}}) {
    platform::SetLastError(0);
    EXPECT_EQ(Prober().send(r.prober, r.to, r.size, r.data, sizeof data, nullptr, 0, 1, r.sent), 0) << r.what;
    EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ) << r.what;
  }
  ICMP_PROBE_ANSWER answer{};
  std::uint8_t small[8];
  std::vector<std::uint8_t> room(sizeof(ICMP_ECHO_REPLY));
  // A buffer that is too small and one that is missing give different errors, and both are found
  // although no answer is waiting.
  EXPECT_EQ(Prober().take(prober_, small, sizeof small, &answer), 0u);
  EXPECT_EQ(platform::GetLastError(), IP_BUF_TOO_SMALL);
  EXPECT_EQ(Prober().take(prober_, nullptr, 64, &answer), 0u);
  EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
  EXPECT_EQ(Prober().take(unknown, room.data(), static_cast<std::uint32_t>(room.size()), &answer), 0u);
  EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
  // With everything in order the answer is IP_PENDING, so none of the refused sends above has
  // brought an answer about.
  EXPECT_EQ(Prober().take(prober_, room.data(), static_cast<std::uint32_t>(room.size()), &answer), 0u);
  EXPECT_EQ(platform::GetLastError(), IP_PENDING);
  EXPECT_EQ(Prober().descriptor(unknown), -1);
}

// The IPv6 entry points, over ::1 of the same namespace: the namespace lets
// in the same kind of socket for both families.
struct Module6 {
  Icmp6CreateFileProc create = nullptr;
  Icmp6SendEcho2Proc send = nullptr;
  Icmp6ParseRepliesProc parse = nullptr;
  Icmp6StartEchoProc start = nullptr;
};

// Takes the IPv6 entry points from the library that Helper loaded. Closing, flows, descriptors and
// takes have no IPv6 form here: the tests use those of Helper on IPv6 handles too.
Module6 const& Helper6() {
  static Module6 const module = [] {
    Module6 m;
    if (Helper().library == nullptr) return m;
    m.create = reinterpret_cast<Icmp6CreateFileProc>(dlsym(Helper().library, "Icmp6CreateFile"));
    m.send = reinterpret_cast<Icmp6SendEcho2Proc>(dlsym(Helper().library, "Icmp6SendEcho2"));
    m.parse = reinterpret_cast<Icmp6ParseRepliesProc>(dlsym(Helper().library, "Icmp6ParseReplies"));
    m.start = reinterpret_cast<Icmp6StartEchoProc>(dlsym(Helper().library, "Icmp6StartEcho"));
    return m;
  }();
  return module;
}

// Port, flow label and scope stay 0. A text that is not an address fails the test here, not later
// at the send.
sockaddr_in6 Address6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
  return a;
}

// The address in the record is not a sockaddr, so its address bytes are passed to inet_ntop
// directly.
std::string Text6(const IPV6_ADDRESS_EX& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, address.sin6_addr, text, sizeof text);
  return text;
}

// Keeps the whole reply buffer beside the record, since the data has to be read from behind the
// record and the parse entry point works on the same bytes.
struct Outcome6 {
  std::uint32_t count = 0;
  std::uint32_t lastError = 0;
  ICMPV6_ECHO_REPLY record{};
  std::vector<std::uint8_t> buffer;
};

struct Request6 {
  std::vector<std::uint8_t> payload = Payload('6', 6);
  std::uint8_t hops = 64;
  std::uint32_t timeoutMs = testwait::kLimitMs;  // an answer comes long before
  const char* destination = "::1";
  // Null leaves the choice of the source address to the module and the kernel.
  const sockaddr_in6* source = nullptr;
  // Stays null except in the test that expects a request with an event to be refused.
  HANDLE event = nullptr;
};

// The IPv6 counterpart of Echo, with the reply size given so that a short buffer can be tried.
Outcome6 Echo6(HANDLE handle, const Request6& r, std::uint32_t replySize) {
  Outcome6 out;
  out.buffer.assign(std::max<std::uint32_t>(replySize, 1), 0);
  std::vector<std::uint8_t> payload = r.payload;
  IP_OPTION_INFORMATION options{r.hops, 0, 0, 0, 0};
  sockaddr_in6 const to = Address6(r.destination);
  platform::SetLastError(0);
  out.count = Helper6().send(handle, r.event, nullptr, nullptr, r.source, &to, payload.data(),
                             static_cast<std::uint16_t>(payload.size()), &options, out.buffer.data(), replySize,
                             r.timeoutMs);
  out.lastError = platform::GetLastError();
  // Copied whatever the count is. The smaller of the two sizes is taken because the buffer may be
  // shorter than a record; a request without an answer leaves the record to what the module wrote,
  // on a ground of zeros.
  std::memcpy(&out.record, out.buffer.data(), std::min(sizeof out.record, out.buffer.size()));
  return out;
}

Outcome6 Echo6(HANDLE handle, const Request6& r) {
  return Echo6(handle, r, static_cast<std::uint32_t>(sizeof(ICMPV6_ECHO_REPLY) + r.payload.size()));
}

// One IPv6 handle per test, answered by the kernel over ::1. The fake peer speaks IPv4 alone, so
// silence is brought about with a kernel setting instead.
class Icmp6Module : public testing::Test {
 protected:
  void SetUp() override {
    if (!g_namespace.error.empty()) GTEST_SKIP() << "no test network namespace: " << g_namespace.error;
    ASSERT_NE(Helper().library, nullptr) << dlerror();
    ASSERT_TRUE(Helper6().create && Helper6().send && Helper6().parse && Helper6().start);
    handle_ = Helper6().create();
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << "last error " << platform::GetLastError();
  }
  void TearDown() override {
    // Closed even after a skip or a failed setup, where the handle may never have been opened.
    if (handle_ != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(Helper().close(handle_), 1);
    }
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(Icmp6Module, KernelEchoReplyCarriesThePayloadBack) {
  sockaddr_in6 const loopback = Address6("::1");
  sockaddr_in6 const any = Address6("::");
  // No source, the unspecified address and an address of the host must lead to the same reply.
  for (const sockaddr_in6* source : {static_cast<const sockaddr_in6*>(nullptr), &any, &loopback}) {
    std::string const what = source == nullptr ? "no source" : source == &any ? "unspecified source" : "source ::1";
    SCOPED_TRACE(what);
    Request6 r;
    r.source = source;
    Outcome6 const out = Echo6(handle_, r);
    ASSERT_EQ(out.count, 1u) << "last error " << out.lastError;
    EXPECT_EQ(out.record.Status, IP_SUCCESS);
    EXPECT_EQ(Text6(out.record.Address), "::1");
    // The buffer was made for exactly the record and the payload, so all that lies behind the
    // record is reply data.
    std::vector<std::uint8_t> const data(out.buffer.begin() + sizeof(ICMPV6_ECHO_REPLY), out.buffer.end());
    EXPECT_EQ(data, r.payload);
    std::vector<std::uint8_t> buffer = out.buffer;
    EXPECT_EQ(Helper6().parse(buffer.data(), static_cast<std::uint32_t>(buffer.size())), 1u);
  }
}

TEST_F(Icmp6Module, WhatCannotBeSentIsRefusedWithItsStatus) {
  HANDLE const handle4 = Helper().create();
  ASSERT_NE(handle4, INVALID_HANDLE_VALUE);
  int notAnEvent = 0;
  struct Case {
    const char* what;
    HANDLE handle;
    Request6 request;
    std::uint32_t replySize;
    std::uint32_t status;
  };
  Request6 plain;
  Request6 withEvent;
  // The address of a plain int serves as the event: the call is to be refused because the pointer
  // is not null.
  withEvent.event = &notAnEvent;
  Request6 noRoute;  // only loopback is up in the namespace
  // An address from the range set aside for documentation, which no host uses.
  noRoute.destination = "2001:db8::1";
  std::uint32_t const enough = static_cast<std::uint32_t>(sizeof(ICMPV6_ECHO_REPLY) + plain.payload.size());
  Case const cases[] = {
      {"an IPv4 handle", handle4, plain, enough, IP_BAD_REQ},
      {"an event", handle_, withEvent, enough, IP_BAD_REQ},
      {"a reply buffer one byte short", handle_, plain, enough - 1, IP_BUF_TOO_SMALL},
      {"no route", handle_, noRoute, enough, IP_DEST_NO_ROUTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome6 const out = Echo6(c.handle, c.request, c.replySize);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.lastError, c.status);
  }
  // Nor does the IPv4 entry point take an IPv6 handle.
  std::vector<std::uint8_t> buffer(64);
  IP_OPTION_INFORMATION options{64, 0, 0, 0, 0};
  // An IPv4 call on the fixture's IPv6 handle. The family belongs to the handle, so the mismatch
  // is refused in this direction too.
  EXPECT_EQ(Helper().send(handle_, kLoopback, nullptr, 0, &options, buffer.data(), 64, 100), 0u);
  EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
  EXPECT_EQ(Helper().close(handle4), 1);
  EXPECT_EQ(Helper().close(handle4), 0);
}

TEST_F(Icmp6Module, SilenceEndsWithTimedOutAndABufferWithoutReply) {
  // The setting holds for the whole namespace, so the old value is kept and written back for the
  // tests that need replies.
  std::string const before = halvoro::test::ReadSysctl("net/ipv6/icmp/echo_ignore_all");
  ASSERT_TRUE(halvoro::test::WriteSysctl("net/ipv6/icmp/echo_ignore_all", "1"));
  Request6 r;
  r.timeoutMs = 200;
  Outcome6 const out = Echo6(handle_, r);
  halvoro::test::WriteSysctl("net/ipv6/icmp/echo_ignore_all", before);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(out.lastError, IP_REQ_TIMED_OUT);
  std::vector<std::uint8_t> buffer = out.buffer;
  // The buffer of a request that timed out is still large enough to be parsed and must be found to
  // hold no reply.
  EXPECT_EQ(Helper6().parse(buffer.data(), static_cast<std::uint32_t>(buffer.size())), 0u);
  EXPECT_EQ(Helper6().parse(nullptr, 64), 0u);
  EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
  std::uint8_t small[8] = {1};
  // A missing buffer and one too short for a record give different errors, although both return 0.
  EXPECT_EQ(Helper6().parse(small, sizeof small), 0u);
  EXPECT_EQ(platform::GetLastError(), IP_BUF_TOO_SMALL);
}

TEST_F(Icmp6Module, ManyHandlesAtOnceEachGetOnlyTheirOwnReplies) {
  for (auto const [flow, keep] : kFlows) {
    SCOPED_TRACE(testing::Message() << "flow " << flow << (keep ? ", identifier kept" : ""));
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    constexpr int kThreads = 32;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number and the flow setting are captured by value, since the loop variable
      // changes while the threads run. Each thread opens and closes a handle of its own, so
      // opening and closing run side by side as well.
      threads.emplace_back([t, flow, keep, &good] {
        HANDLE const h = Helper6().create();
        if (h == INVALID_HANDLE_VALUE) return;
        bool ok = Helper().setFlow(h, flow) == 1 && Helper().keep(h, keep ? 1 : 0) == 1;
        for (std::uint32_t i = 0; i < 5; ++i) {
          Request6 r;
          // Thread 3 with request 4 has the number 304. With five requests per thread the numbers
          // of two threads never meet.
          r.payload = Payload('M', static_cast<std::uint32_t>(t) * 100 + i);
          Outcome6 const out = Echo6(h, r);
          std::vector<std::uint8_t> const data(out.buffer.begin() + sizeof(ICMPV6_ECHO_REPLY), out.buffer.end());
          ok = ok && out.count == 1 && data == r.payload;
        }
        // The close stands first in the condition, so the handle is closed even when an earlier
        // check has failed.
        if (Helper().close(h) == 1 && ok) ++good;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads);
  }
}

// The IPv6 counterpart of Start. The address and the payload are locals that are gone after the
// return, so the waiting request must not point at them.
int Start6(HANDLE handle, const Request6& r) {
  std::vector<std::uint8_t> payload = r.payload;
  IP_OPTION_INFORMATION options{r.hops, 0, 0, 0, 0};
  sockaddr_in6 const to = Address6(r.destination);
  platform::SetLastError(0);
  return Helper6().start(handle, r.source, &to, payload.data(), static_cast<std::uint16_t>(payload.size()),
                         &options);
}

Outcome6 Take6(HANDLE handle, const Request6& r, bool timedOut) {
  Outcome6 out;
  auto const replySize = static_cast<std::uint32_t>(sizeof(ICMPV6_ECHO_REPLY) + r.payload.size());
  out.buffer.assign(replySize, 0);
  platform::SetLastError(0);
  // The same take as for IPv4: the handle decides which kind of record is written, so the buffer
  // has to be sized for the IPv6 one.
  out.count = Helper().take(handle, out.buffer.data(), replySize, timedOut ? 1 : 0);
  out.lastError = platform::GetLastError();
  std::memcpy(&out.record, out.buffer.data(), sizeof out.record);
  return out;
}

TEST_F(Icmp6Module, SplitRequestsOfManyHandlesAreServedOnOneThread) {
  std::vector<HANDLE> handles;
  // Three handles for each of the four flow settings, twelve in all. They are not known to the
  // fixture and are closed at the end of the test.
  for (int copy = 0; copy < 3; ++copy) {
    for (auto const [flow, keep] : kFlows) {
      HANDLE const h = Helper6().create();
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      handles.push_back(h);
      ASSERT_EQ(Helper().setFlow(h, flow), 1);
      ASSERT_EQ(Helper().keep(h, keep ? 1 : 0), 1);
    }
  }
  for (std::uint32_t round = 0; round < 3; ++round) {
    std::vector<Request6> requests(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
      requests[i].payload = Payload('M', round << 16 | static_cast<std::uint32_t>(i), 24 + i);
      ASSERT_EQ(Start6(handles[i], requests[i]), 1) << "last error " << platform::GetLastError();
    }
    std::vector<Outcome6> outcomes(handles.size());
    ServeOnOneThread(handles, [&](std::size_t i, bool timedOut) {
      outcomes[i] = Take6(handles[i], requests[i], timedOut);
      // The outcome of a pending take is stored too, but the take that ends the request overwrites
      // it.
      return !(outcomes[i].count == 0 && outcomes[i].lastError == IP_PENDING);
    });
    for (std::size_t i = 0; i < handles.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", handle " << i);
      Outcome6 out = outcomes[i];
      ASSERT_EQ(out.count, 1u) << "last error " << out.lastError;
      EXPECT_EQ(out.record.Status, IP_SUCCESS);
      EXPECT_EQ(Text6(out.record.Address), "::1");
      std::vector<std::uint8_t> const data(out.buffer.begin() + sizeof(ICMPV6_ECHO_REPLY), out.buffer.end());
      EXPECT_EQ(data, requests[i].payload);
      EXPECT_EQ(Helper6().parse(out.buffer.data(), static_cast<std::uint32_t>(out.buffer.size())), 1u);
      // Nothing is left to poll after the answer was taken, so the handle can start again in the
      // next round.
      EXPECT_EQ(Helper().descriptor(handles[i]), -1);
    }
  }
  for (HANDLE h : handles) EXPECT_EQ(Helper().close(h), 1);
}

TEST_F(Icmp6Module, SplitRequestOfSilenceIsPendingUntilTheCallersTimeout) {
  std::string const before = halvoro::test::ReadSysctl("net/ipv6/icmp/echo_ignore_all");
  ASSERT_TRUE(halvoro::test::WriteSysctl("net/ipv6/icmp/echo_ignore_all", "1"));
  Request6 r;
  // The three calls keep their results and are checked only after the setting is back, so a failed
  // check cannot leave the namespace without replies.
  int const started = Start6(handle_, r);
  Outcome6 const pending = Take6(handle_, r, false);
  Outcome6 const late = Take6(handle_, r, true);
  halvoro::test::WriteSysctl("net/ipv6/icmp/echo_ignore_all", before);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(pending.count, 0u);
  EXPECT_EQ(pending.lastError, IP_PENDING);
  EXPECT_EQ(late.count, 0u);
  EXPECT_EQ(late.lastError, IP_REQ_TIMED_OUT);
  EXPECT_EQ(Helper().descriptor(handle_), -1);
  // The request has ended, so a second take finds none: a bad request and not another time-out.
  EXPECT_EQ(Take6(handle_, r, true).lastError, IP_BAD_REQ);
}

TEST_F(Icmp6Module, SplitRequestThatCannotBeSentIsRefusedWithItsStatus) {
  HANDLE const handle4 = Helper().create();
  ASSERT_NE(handle4, INVALID_HANDLE_VALUE);
  Request6 plain;
  Request6 noRoute;  // only loopback is up in the namespace
  noRoute.destination = "2001:db8::1";
  struct Case {
    const char* what;
    HANDLE handle;
    Request6 request;
    std::uint32_t status;
  };
  Case const cases[] = {
      {"an IPv4 handle", handle4, plain, IP_BAD_REQ},
      {"no route", handle_, noRoute, IP_DEST_NO_ROUTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Start6(c.handle, c.request), 0);
    EXPECT_EQ(platform::GetLastError(), c.status);
    // A refused start leaves no request behind, on either handle.
    EXPECT_EQ(Helper().descriptor(c.handle), -1);
  }
  // Nor does the IPv4 start take an IPv6 handle.
  Request r;
  r.payload = Payload('K', 1);
  // The other direction: the IPv4 start must see that the handle belongs to IPv6.
  EXPECT_EQ(Start(handle_, r), 0);
  EXPECT_EQ(platform::GetLastError(), IP_BAD_REQ);
  EXPECT_EQ(Helper().close(handle4), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs first because it takes the framework's own options out of argv, and the loop below sees
  // what is left.
  testing::InitGoogleTest(&argc, argv);
  std::string path;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    // 7 is the length of the prefix. If the option is given more than once, the last one counts.
    if (arg.rfind("--path=", 0) == 0) path = arg.substr(7);
  }
  // Listing the tests needs neither a path nor a namespace, so it works without --path and without
  // any rights to set one up.
  listing = testing::GTEST_FLAG(list_tests);
  if (!listing && path != "raw" && path != "datagram") {
    std::fprintf(stderr, "usage: %s --path=raw|datagram [gtest options]\n", argv[0]);
    return 2;
  }
  if (!listing) {
    g_path = path == "raw" ? EchoPath::Raw : EchoPath::Datagram;
    // Entered before the first test, and so before the module is loaded or a thread or socket of
    // the tests exists. A failure is not reported here: it stays in the error text, and the
    // fixtures skip their tests with it.
    g_namespace = halvoro::test::EnterTestNamespace(g_path);
  }
  return RUN_ALL_TESTS();
}
