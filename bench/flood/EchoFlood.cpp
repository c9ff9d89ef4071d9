// Floods the echo sockets of this namespace's loopback: it learns the
// identifier of every echo request it sees and sends, round after round, one
// echo reply to each identifier known so far, with a sequence that no request
// had, `total` in all; then it exits. Each reply is `size` bytes of ICMP
// message, so that the flood fills the receiving sockets' buffers while their
// genuine answers come. `burst` replies go to each identifier per round.
// Needs a raw socket (root).
//
//   halvoro_bench_echo_flood TOTAL BURST SIZE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TOTAL BURST SIZE\n", argv[0]);
    return 2;
  }
  const long total = std::atol(argv[1]);
  const int burst = std::atoi(argv[2]);
  const std::size_t size = static_cast<std::size_t>(std::atoi(argv[3]));
  if (total <= 0 || burst <= 0 || size < 8 || size > 60000) return 2;
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) {
    std::perror("raw socket");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<std::uint8_t> packet(65536), reply(size);
  std::vector<std::uint16_t> known;  // identifiers, network order
  long sent = 0;
  std::uint16_t sequence = 0x8000;
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (sent < total) {
    // Learn the identifiers of the requests that came meanwhile (block while none is known).
    for (;;) {
      const ssize_t got = recv(fd, packet.data(), packet.size(), known.empty() ? 0 : MSG_DONTWAIT);
      if (got < 0) break;
      if (got < 20) continue;
      const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
      if (static_cast<std::size_t>(got) < header + 8 || packet[header] != 8) continue;  // echo requests only
      std::uint16_t id;
      std::memcpy(&id, &packet[header + 4], sizeof id);
      bool seen = false;
      for (std::uint16_t k : known) seen = seen || k == id;
      if (!seen) known.push_back(id);
    }
    for (std::uint16_t id : known) {
      for (int i = 0; i < burst && sent < total; ++i, ++sent) {
        std::memset(reply.data(), 0x46, reply.size());
        reply[0] = 0;  // echo reply
        reply[1] = 0;
        std::memcpy(&reply[4], &id, sizeof id);
        ++sequence;
        reply[6] = static_cast<std::uint8_t>(sequence >> 8);
        reply[7] = static_cast<std::uint8_t>(sequence);
        reply[2] = reply[3] = 0;
        const std::uint16_t sum = Checksum(reply.data(), reply.size());
        reply[2] = static_cast<std::uint8_t>(sum >> 8);
        reply[3] = static_cast<std::uint8_t>(sum);
        (void)sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
      }
    }
  }
  std::printf("sent %ld\n", sent);
  return 0;
}
