// A fake peer on loopback for the module's tests. While it runs, the kernel's
// own echo replies are off and the peer answers every echo request it sees as
// the first payload byte of the request asks:
//   'E' genuine reply, wrapped in noise: first a reply with the previous
//       sequence, a reply with another identifier, time-exceeded reports
//       quoting another identifier and the previous sequence; after it a
//       duplicate whose payload is all 'D'
//   'H' held back, and answered only just before the next request is
//   'T' time exceeded (code: second payload byte) from 127.0.0.5
//   'U' destination unreachable (code: second payload byte) from 127.0.0.6
//   'P' parameter problem from 127.0.0.7
//   'Q' source quench from 127.0.0.8
//   'S' silence
//   anything else: a plain genuine reply
// Every packet it sends has the TTL kPeerTtl.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace halvoro::test {

constexpr std::uint8_t kPeerTtl = 77;

class FakePeer {
 public:
  FakePeer(int sniffer, int injector);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // The ICMP header fields of an echo request the peer saw.
  struct Seen {
    std::uint16_t checksum;
    std::uint16_t id;
    std::uint16_t sequence;
    std::uint8_t ttl;  // of the IP header it came in
  };
  // Every echo request seen so far, in the order seen.
  std::vector<Seen> Requests() const;

 private:
  void Run();
  void Answer(const std::vector<std::uint8_t>& request);
  void Reply(const std::vector<std::uint8_t>& request, std::uint16_t id, std::uint16_t seq, std::uint8_t fill);
  void Report(const std::vector<std::uint8_t>& request, const char* from, std::uint8_t type, std::uint8_t code,
              std::uint16_t id, std::uint16_t seq);
  void Send(std::vector<std::uint8_t> packet);

  int sniffer_;
  int injector_;
  std::atomic<bool> stop_{false};
  std::vector<std::uint8_t> held_;
  mutable std::mutex seenMutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace halvoro::test
