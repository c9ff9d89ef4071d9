// The helper module's port prober as its callers see it, on the loopback of a
// network namespace of its own without CAP_NET_RAW: UDP and TCP probes, IPv4
// and IPv6, each answer with its status, sender, sequence and time; an
// answered TCP probe resets its connection; a probe whose timeout passed
// gives its socket back; a cancel wakes the poller and ends the takes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/IcmpApi.h"
#include "tests/platform/icmp/TestNamespace.h"

namespace {

using namespace platform;

// Filled by main before the tests run, and read by the fixture's SetUp to decide whether a test
// can run at all.
halvoro::test::TestNamespace g_namespace;

struct Module {
  void* library = nullptr;
  IcmpOpenPortProberProc open = nullptr;
  IcmpCloseHandleProc close = nullptr;
  IcmpCancelHandleProc cancel = nullptr;
  IcmpProberDescriptorProc descriptor = nullptr;
  IcmpProberSendProc send = nullptr;
  IcmpProberTakeProc take = nullptr;
  std::uint32_t (*lastError)() = nullptr;
};

// Loads the helper once, on first use, and keeps it loaded until the process ends. When dlopen
// fails the function pointers stay null; a missing export leaves just its own pointer null. SetUp
// checks open, so no test body runs without the library.
Module& Helper() {
  static Module m = [] {
    Module m;
    m.library = dlopen(HALVORO_ICMP_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (m.library == nullptr) return m;
    m.open = reinterpret_cast<IcmpOpenPortProberProc>(dlsym(m.library, "IcmpOpenPortProber"));
    m.close = reinterpret_cast<IcmpCloseHandleProc>(dlsym(m.library, "IcmpCloseHandle"));
    m.cancel = reinterpret_cast<IcmpCancelHandleProc>(dlsym(m.library, "IcmpCancelHandle"));
    m.descriptor = reinterpret_cast<IcmpProberDescriptorProc>(dlsym(m.library, "IcmpProberDescriptor"));
    m.send = reinterpret_cast<IcmpProberSendProc>(dlsym(m.library, "IcmpProberSend"));
    m.take = reinterpret_cast<IcmpProberTakeProc>(dlsym(m.library, "IcmpProberTake"));
    return m;
  }();
  return m;
}

// Where a probe goes: the family's loopback and a port.
struct Target {
  int family;
  sockaddr_storage address{};
  socklen_t size = 0;
  std::string text;
};

Target Loopback(int family, std::uint16_t port = 0) {
  Target t;
  t.family = family;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&t.address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    t.size = sizeof *a;
    t.text = "::1";
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&t.address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    t.size = sizeof *a;
    t.text = "127.0.0.1";
  }
  return t;
}

// A socket of `type` bound to a free port of the family's loopback (listening
// for TCP); its port.
int BoundSocket(int family, int type, std::uint16_t& port) {
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  Target t = Loopback(family);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&t.address), t.size) != 0) return -1;
  // Listening is enough for a probe to connect: the kernel completes the handshake for the
  // backlog, before the test calls accept.
  if (type == SOCK_STREAM && listen(fd, 8) != 0) return -1;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // The bind asked for port 0, so the number the kernel picked has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

// A port of the family's loopback that nothing serves.
std::uint16_t ClosedPort(int family, int type) {
  std::uint16_t port = 0;
  // Binding finds a number that is free for this family and type; closing the socket leaves it
  // unserved. Nothing reserves it afterwards, so it holds only as long as no other socket is given
  // it.
  const int fd = BoundSocket(family, type, port);
  close(fd);
  return port;
}

struct Answer {
  std::uint32_t status = 0;
  std::string sender;
  ICMP_PROBE_ANSWER about{};
};

// Waits (poll, no sleep) for the prober's next answer.
bool NextAnswer(HANDLE prober, int family, Answer& answer) {
  const int fd = Helper().descriptor(prober);
  // The 64 bytes beyond the IPv6 record leave room for the IPv4 one as well, so that one buffer
  // serves both families.
  std::vector<unsigned char> reply(sizeof(ICMPV6_ECHO_REPLY) + 64);
  // Takes first and polls only when nothing was there, so an answer already waiting is returned at
  // once. A wake-up without an answer leads to another take; the 50 turns bound such wake-ups, and
  // a single wait of 5 s with no event gives up.
  for (int turn = 0; turn < 50; ++turn) {
    if (Helper().take(prober, reply.data(), static_cast<std::uint32_t>(reply.size()), &answer.about) == 1) {
      char text[INET6_ADDRSTRLEN] = {};
      if (family == AF_INET6) {
        ICMPV6_ECHO_REPLY record;
        std::memcpy(&record, reply.data(), sizeof record);
        answer.status = record.Status;
        inet_ntop(AF_INET6, record.Address.sin6_addr, text, sizeof text);
      } else {
        ICMP_ECHO_REPLY record;
        std::memcpy(&record, reply.data(), sizeof record);
        answer.status = record.Status;
        inet_ntop(AF_INET, &record.Address, text, sizeof text);
      }
      answer.sender = text;
      return true;
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) return false;
  }
  return false;
}

int OpenDescriptors() {
  int count = 0;
  // The count includes "." and ".." and the descriptor that opendir itself holds, so only the
  // difference between two counts means anything.
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

class PortProber : public testing::Test {
 protected:
  void SetUp() override {
    // A namespace that could not be set up skips the test; a helper without the prober fails it.
    // Either way the body, which calls through the module's pointers, does not run.
    if (!g_namespace.error.empty()) GTEST_SKIP() << g_namespace.error;
    ASSERT_NE(Helper().open, nullptr) << "the helper has no port prober";
  }
};

TEST_F(PortProber, EachAnswerGivesItsStatusSenderSequenceAndTime) {
  for (int family : {AF_INET, AF_INET6}) {
    std::uint16_t openPort = 0;
    // Stays open through the three cases, so that the TCP probe finds it listening and ClosedPort
    // cannot be given the same TCP port.
    const int listener = BoundSocket(family, SOCK_STREAM, openPort);
    ASSERT_GE(listener, 0);
    struct Case {
      const char* name;
      int protocol;
      std::uint16_t port;
      std::uint32_t status;
    };
    const Case cases[] = {
        {"UDP to a closed port", IPPROTO_UDP, ClosedPort(family, SOCK_DGRAM), IP_DEST_PORT_UNREACHABLE},
        {"TCP to a listening port", IPPROTO_TCP, openPort, IP_PORT_OPEN},
        {"TCP to a closed port", IPPROTO_TCP, ClosedPort(family, SOCK_STREAM), IP_PORT_CLOSED},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (family == AF_INET6 ? ", IPv6" : ", IPv4"));
      const HANDLE prober = Helper().open(family, c.protocol, c.port, 3000);
      ASSERT_NE(prober, INVALID_HANDLE_VALUE);
      Target to = Loopback(family, 9);  // the prober's port replaces this one
      IP_OPTION_INFORMATION options{};
      options.Ttl = 64;
      char payload[32];
      std::memset(payload, 'X', sizeof payload);
      ICMP_PROBE_SENT sent{};
      ASSERT_EQ(Helper().send(prober, reinterpret_cast<sockaddr*>(&to.address), to.size, payload, sizeof payload,
                              &options, 0, 4242, &sent),
                1);
      Answer answer;
      ASSERT_TRUE(NextAnswer(prober, family, answer));
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.sender, to.text);
      EXPECT_EQ(answer.about.Sequence, 4242);
      EXPECT_GE(answer.about.ReceivedNs, sent.SentNs);
      // Destination holds the bare address in network order, 16 bytes for IPv6 or the first 4 for
      // IPv4, without port or family.
      EXPECT_EQ(std::memcmp(answer.about.Destination,
                            family == AF_INET6
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&to.address)->sin6_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&to.address)->sin_addr),
                            family == AF_INET6 ? 16 : 4),
                0);
      if (c.status == IP_PORT_OPEN) {
        // The connection was made, and reset at once without any data.
        const int accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        char byte;
        // A reset makes recv fail with ECONNRESET; an orderly close would return 0 and data would
        // return 1.
        EXPECT_EQ(recv(accepted, &byte, 1, 0), -1);
        EXPECT_EQ(errno, ECONNRESET);
        close(accepted);
      }
      EXPECT_EQ(Helper().close(prober), 1);
    }
    close(listener);
  }
}

// Any UDP answer from the destination reaches it.
TEST_F(PortProber, AUdpAnswerIsTheDestinationsAnswer) {
  std::uint16_t port = 0;
  const int server = BoundSocket(AF_INET, SOCK_DGRAM, port);
  ASSERT_GE(server, 0);
  const HANDLE prober = Helper().open(AF_INET, IPPROTO_UDP, port, 3000);
  ASSERT_NE(prober, INVALID_HANDLE_VALUE);
  // Port 0 will do here: the prober sends to the port it was opened with.
  Target to = Loopback(AF_INET);
  // Five letters and three zero bytes; the whole array is sent, hence the 8 that recvfrom has to
  // return.
  char payload[8] = "probe";
  ICMP_PROBE_SENT sent{};
  ASSERT_EQ(Helper().send(prober, reinterpret_cast<sockaddr*>(&to.address), to.size, payload, sizeof payload, nullptr,
                          0, 7, &sent),
            1);
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  char got[16];
  // The address of the probe's own socket lands in from, and the answer is sent back there.
  ASSERT_EQ(recvfrom(server, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &length), 8);
  ASSERT_EQ(sendto(server, "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), length), 6);
  Answer answer;
  ASSERT_TRUE(NextAnswer(prober, AF_INET, answer));
  EXPECT_EQ(answer.status, IP_SUCCESS);
  EXPECT_EQ(answer.sender, "127.0.0.1");
  EXPECT_EQ(answer.about.Sequence, 7);
  Helper().close(prober);
  close(server);
}

// A probe without an answer keeps its socket until its timeout, then gives
// it back; the next take does that (timeout 0: at once).
TEST_F(PortProber, AnUnansweredProbeGivesItsSocketBackAtItsTimeout) {
  std::uint16_t port = 0;
  const int silent = BoundSocket(AF_INET, SOCK_DGRAM, port);  // reads nothing, answers nothing
  ASSERT_GE(silent, 0);
  // With 0 the timeout has passed by the first take; with 60000 that take comes long before it, so
  // the socket must still be open.
  for (std::uint32_t timeout : {0u, 60000u}) {
    SCOPED_TRACE("timeout " + std::to_string(timeout));
    const HANDLE prober = Helper().open(AF_INET, IPPROTO_UDP, port, timeout);
    ASSERT_NE(prober, INVALID_HANDLE_VALUE);
    // Counted after the open, so the prober's own descriptors are included: a probe adds exactly
    // one, and closing the prober drops the count below this value.
    const int before = OpenDescriptors();
    Target to = Loopback(AF_INET);
    ICMP_PROBE_SENT sent{};
    ASSERT_EQ(Helper().send(prober, reinterpret_cast<sockaddr*>(&to.address), to.size, nullptr, 0, nullptr, 0, 1,
                            &sent),
              1);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    std::vector<unsigned char> reply(sizeof(ICMP_ECHO_REPLY));
    ICMP_PROBE_ANSWER about{};
    // The result is 0 in both rounds: a probe that timed out yields no answer record, it just
    // ends.
    EXPECT_EQ(Helper().take(prober, reply.data(), static_cast<std::uint32_t>(reply.size()), &about), 0u);
    EXPECT_EQ(OpenDescriptors(), timeout == 0 ? before : before + 1);
    Helper().close(prober);
    EXPECT_LT(OpenDescriptors(), before);  // the prober's own descriptors too
  }
  close(silent);
}

TEST_F(PortProber, ACancelWakesThePollerAndEndsTheTakes) {
  const HANDLE prober = Helper().open(AF_INET6, IPPROTO_TCP, 80, 3000);
  ASSERT_NE(prober, INVALID_HANDLE_VALUE);
  const int fd = Helper().descriptor(prober);
  pollfd ready{fd, POLLIN, 0};
  // Nothing was sent, so the descriptor starts unreadable and the cancel is what wakes the second
  // poll.
  EXPECT_EQ(poll(&ready, 1, 0), 0);
  EXPECT_EQ(Helper().cancel(prober), 1);
  EXPECT_EQ(poll(&ready, 1, 5000), 1);
  std::vector<unsigned char> reply(sizeof(ICMPV6_ECHO_REPLY));
  ICMP_PROBE_ANSWER about{};
  EXPECT_EQ(Helper().take(prober, reply.data(), static_cast<std::uint32_t>(reply.size()), &about), 0u);
  Helper().close(prober);
}

TEST_F(PortProber, WhatIsNoPortProbeIsRefused) {
  struct Case {
    int family, protocol;
  };
  // Each case is wrong in one way: ICMP has no ports, AF_UNIX is no IP family, and SCTP has ports
  // but is neither UDP nor TCP.
  for (const Case& c : {Case{AF_INET, IPPROTO_ICMP}, Case{AF_UNIX, IPPROTO_TCP}, Case{AF_INET6, IPPROTO_SCTP}})
    EXPECT_EQ(Helper().open(c.family, c.protocol, 80, 1000), INVALID_HANDLE_VALUE) << c.family << " " << c.protocol;
  const HANDLE prober = Helper().open(AF_INET, IPPROTO_TCP, 80, 1000);
  ASSERT_NE(prober, INVALID_HANDLE_VALUE);
  Target other = Loopback(AF_INET6);
  ICMP_PROBE_SENT sent{};
  // An open prober still checks what it is asked to send: an IPv6 address on an IPv4 prober and a
  // null address are both turned down with 0.
  EXPECT_EQ(Helper().send(prober, reinterpret_cast<sockaddr*>(&other.address), other.size, nullptr, 0, nullptr, 0, 1,
                          &sent),
            0);
  EXPECT_EQ(Helper().send(prober, nullptr, 0, nullptr, 0, nullptr, 0, 1, &sent), 0);
  Helper().close(prober);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest must come first, since it parses the list flag. Listing needs no namespace;
  // otherwise it is entered here, while the process still has a single thread and before a test
  // loads the helper or opens a socket.
  if (!testing::GTEST_FLAG(list_tests))
    g_namespace = halvoro::test::EnterTestNamespace(halvoro::test::EchoPath::Datagram);
  return RUN_ALL_TESTS();
}
