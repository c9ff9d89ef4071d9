/*
 * Answers ICMP echo requests on loopback in the kernel's place, with replies and errors chosen by
 * the first payload byte of each request. A background thread polls the sniffer socket, notes the
 * header fields of a request under a mutex and then builds the answer, which leaves through the
 * injector socket as a whole IP packet. The held request is touched by that thread alone and needs
 * no lock, while the list of seen requests is shared with the test's thread. Both sockets come
 * from the caller and are not closed here.
 */
#include "tests/platform/icmp/FakePeer.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "tests/platform/icmp/PacketBuilder.h"
#include "tests/platform/icmp/TestNamespace.h"

namespace halvoro::test {

namespace {

std::uint16_t Get16(const std::vector<std::uint8_t>& p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

// The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, a header
// without options.
std::size_t HeaderLength(const std::vector<std::uint8_t>& p) { return static_cast<std::size_t>(p[0] & 0x0f) * 4; }

IpFields Outer(std::uint32_t source, std::uint32_t destination) {
  IpFields f;
  f.source = source;
  f.destination = destination;
  f.ttl = kPeerTtl;
  return f;
}

}  // namespace

FakePeer::FakePeer(int sniffer, int injector) : sniffer_(sniffer), injector_(injector) {
  // A set bit blocks its ICMP type, so this complement lets type 8 alone through. Without it the
  // peer would also be woken by the replies and reports it sends over loopback itself.
  icmp_filter filter{~(1u << ICMP_ECHO)};
  setsockopt(sniffer_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  // Drop what arrived while no peer was listening.
  std::uint8_t scratch[65536];
  while (recv(sniffer_, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
  }
  WriteSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  // The peer's reports must not be rate-limited away.
  WriteSysctl("net/ipv4/icmp_ratelimit", "0");
  thread_ = std::thread([this] { Run(); });
}

FakePeer::~FakePeer() {
  // The poll in Run gives up after 20 ms, so the flag is soon noticed. The kernel's replies come
  // back on only after the join, so no request is answered by both.
  stop_ = true;
  thread_.join();
  WriteSysctl("net/ipv4/icmp_echo_ignore_all", "0");
}

void FakePeer::Run() {
  std::vector<std::uint8_t> buffer(65536);
  while (!stop_) {
    pollfd p{sniffer_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t const n = recv(sniffer_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // 28 is the shortest IP header (20) plus the ICMP header (8). The test also passes over a
    // failed recv, which gives -1.
    if (n < 28) continue;
    std::vector<std::uint8_t> request(buffer.begin(), buffer.begin() + n);
    std::size_t const ihl = HeaderLength(request);
    if (request.size() < ihl + 8 || request[ihl] != ICMP_ECHO) continue;
    {
      std::lock_guard lock(seenMutex_);
      // Noted before the answer is sent, so a test that has its reply finds the request in
      // Requests().
      seen_.push_back({Get16(request, ihl + 2), Get16(request, ihl + 4), Get16(request, ihl + 6), request[8]});
    }
    Answer(request);
  }
}

std::vector<FakePeer::Seen> FakePeer::Requests() const {
  std::lock_guard lock(seenMutex_);
  return seen_;
}

void FakePeer::Answer(const std::vector<std::uint8_t>& request) {
  std::size_t const ihl = HeaderLength(request);
  std::uint16_t const id = Get16(request, ihl + 4);
  std::uint16_t const seq = Get16(request, ihl + 6);
  std::uint8_t const mode = request.size() > ihl + 8 ? request[ihl + 8] : 0;
  std::uint8_t const code = request.size() > ihl + 9 ? request[ihl + 9] : 0;

  // Whatever request comes next releases the held one, and its answer goes out first. Two 'H' in a
  // row therefore answer the first and then hold the second.
  if (!held_.empty()) {
    std::vector<std::uint8_t> const late = std::move(held_);
    held_.clear();
    Reply(late, Get16(late, HeaderLength(late) + 4), Get16(late, HeaderLength(late) + 6), 0);
  }
  switch (mode) {
    case 'E':
      Reply(request, id, static_cast<std::uint16_t>(seq - 1), 's');
      // Flipping the top bit gives an identifier that differs from the request's whatever its
      // value.
      Reply(request, static_cast<std::uint16_t>(id ^ 0x8000), seq, 'o');
      Report(request, "127.0.0.5", ICMP_TIME_EXCEEDED, 0, static_cast<std::uint16_t>(id ^ 0x8000), seq);
      Report(request, "127.0.0.5", ICMP_TIME_EXCEEDED, 0, id, static_cast<std::uint16_t>(seq - 1));
      Reply(request, id, seq, 0);
      Reply(request, id, seq, 'D');
      break;
    case 'H':
      held_ = request;
      break;
    case 'T':
      Report(request, "127.0.0.5", ICMP_TIME_EXCEEDED, code, id, seq);
      break;
    case 'U':
      Report(request, "127.0.0.6", ICMP_DEST_UNREACH, code, id, seq);
      break;
    case 'P':
      Report(request, "127.0.0.7", ICMP_PARAMETERPROB, 0, id, seq);
      break;
    case 'Q':
      Report(request, "127.0.0.8", ICMP_SOURCE_QUENCH, 0, id, seq);
      break;
    case 'S':
      break;
    default:
      Reply(request, id, seq, 0);
  }
}

// An echo reply to `request` from its destination; `fill` 0 echoes the
// request's payload, anything else replaces every byte of it.
void FakePeer::Reply(const std::vector<std::uint8_t>& request, std::uint16_t id, std::uint16_t seq,
                     std::uint8_t fill) {
  std::size_t const ihl = HeaderLength(request);
  std::vector<std::uint8_t> data(request.begin() + static_cast<long>(ihl + 8), request.end());
  if (fill != 0) std::fill(data.begin(), data.end(), fill);
  std::uint32_t source, destination;
  // Bytes 16 to 19 of the request are its destination and become the reply's source; bytes 12 to
  // 15, its source, become the destination.
  std::memcpy(&source, &request[16], 4);
  std::memcpy(&destination, &request[12], 4);
  Send(Ip(Outer(source, destination), Icmp(ICMP_ECHOREPLY, 0, id, seq, data)));
}

// An ICMP error from `from` quoting the request's IP header and the first
// 8 bytes of an echo request with this identifier and sequence.
void FakePeer::Report(const std::vector<std::uint8_t>& request, const char* from, std::uint8_t type,
                      std::uint8_t code, std::uint16_t id, std::uint16_t seq) {
  std::size_t const ihl = HeaderLength(request);
  std::vector<std::uint8_t> quote(request.begin(), request.begin() + static_cast<long>(ihl + 8));
  Put16(quote, ihl + 4, id);
  Put16(quote, ihl + 6, seq);
  // The checksum field is zeroed first because the sum runs over it. The new sum covers just the 8
  // quoted bytes, as the payload is not quoted.
  Put16(quote, ihl + 2, 0);
  Put16(quote, ihl + 2, Checksum(quote.data() + ihl, 8));
  std::uint32_t destination;
  std::memcpy(&destination, &request[12], 4);
  Send(Ip(Outer(Addr(from), destination), Icmp(type, code, 0, 0, quote)));
}

void FakePeer::Send(std::vector<std::uint8_t> packet) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr.s_addr, &packet[16], 4);
  sendto(injector_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace halvoro::test
