// One ICMP echo handle of the helper module: its socket and what tells its
// requests' answers apart from every other ICMP packet, and the flow its
// requests travel on (EchoFlow.h). One send-and-wait
// loop serves both address families; what differs between them (opening the
// sockets, their options, the parser, the reply record) comes from the family
// (EchoFamily.h), one for IPv4 and one for IPv6.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/IcmpApi.h"
#include "platform/icmp/EchoFamily.h"

namespace platform::icmp {

template <class Family>
class BasicEchoSocket {
 public:
  enum class Kind { Datagram, Raw };
  using SocketAddress = typename Family::SocketAddress;
  using Packet = typename Family::Packet;
  using Key = typename Family::Key;

  // Opens an unprivileged ICMP datagram socket, or a raw ICMP socket where the
  // datagram one is refused. Null when neither can be had; `status` then holds
  // the reason as an IP_STATUS code.
  static std::unique_ptr<BasicEchoSocket> Open(std::uint32_t& status);

  ~BasicEchoSocket();
  BasicEchoSocket(const BasicEchoSocket&) = delete;
  BasicEchoSocket& operator=(const BasicEchoSocket&) = delete;

  Kind kind() const { return kind_; }

  // Sends one echo request to `destination` (from `source` when it is given and
  // not the unspecified address, where the family can choose one) and waits up
  // to `timeoutMs` for its answer. On an answer writes one reply record (and
  // the reply data after it) at the start of `reply` and returns 1; otherwise
  // returns 0 and leaves the reason in the thread's last error. After Cancel it
  // sends nothing and fails at once.
  std::uint32_t SendEcho(const SocketAddress& destination, const SocketAddress* source, const void* data,
                         std::uint16_t size, const IP_OPTION_INFORMATION* options, void* reply,
                         std::uint32_t replySize, std::uint32_t timeoutMs);

  // SendEcho in two, for a thread that waits for the answers of many handles.
  // StartEcho sends the request as SendEcho would and returns at once: 1 once
  // it is sent, else 0 with the reason as the thread's last error. The
  // request then waits on the handle until TakeEcho ends it; one waits at a
  // time, and a new StartEcho or SendEcho gives up the one before.
  int StartEcho(const SocketAddress& destination, const SocketAddress* source, const void* data, std::uint16_t size,
                const IP_OPTION_INFORMATION* options);
  // The descriptor that becomes readable when something came for the waiting
  // request (the handle's socket, or the request's own on a flow); -1 when
  // none waits. A Cancel does not make it readable.
  int Descriptor() const { return waiting_ ? waiting_->fd : -1; }
  // Never blocks. 1: the waiting request's answer, written to `reply` as
  // SendEcho writes it, its time counted from the send. 0 and IP_PENDING: no
  // answer yet, the request still waits. 0 and anything else ends it:
  // IP_REQ_TIMED_OUT when no answer came and `timedOut` (its timeout, which
  // the caller keeps, has passed), ERROR_OPERATION_ABORTED after a Cancel,
  // IP_BAD_REQ for a missing `reply` and IP_BUF_TOO_SMALL for one that cannot
  // hold the record and the request's payload (the size is known only now).
  // IP_BAD_REQ also when none waits.
  std::uint32_t TakeEcho(void* reply, std::uint32_t replySize, bool timedOut);

  // Any thread: ends the wait of a SendEcho in flight at once and makes every
  // later one fail at once (ERROR_OPERATION_ABORTED).
  void Cancel() noexcept;

  // Puts the later requests on flow value `flow` (0: none, as after Open).
  // On a flow, a datagram handle sends each request from a socket of its own,
  // bound to the identifier the request needs; a raw handle writes it.
  void SetFlow(std::uint32_t flow) noexcept { flow_.store(flow, std::memory_order_relaxed); }

  // With `keep`, the later requests on a flow carry the handle's own
  // identifier (a datagram handle sends them all from its one socket) and
  // sequences of its own, and the last whole word of their payload makes up
  // the flow's sum (EchoFlow.h): the same checksum, without a socket per
  // request. The reply data the caller gets back has the word as given. A
  // payload under 2 bytes, or a datagram handle whose identifier is unknown,
  // goes as without `keep`.
  void KeepIdentifierOnFlow(bool keep) noexcept { keep_.store(keep, std::memory_order_relaxed); }

 private:
  BasicEchoSocket(int fd, int wakeFd, Kind kind, std::optional<std::uint16_t> id);
  static std::unique_ptr<BasicEchoSocket> OpenSocket(int wakeFd, std::uint32_t& status);

  using Clock = std::chrono::steady_clock;

  // The phases of SendEcho. Each returns IP_SUCCESS to go on, else the reason
  // the request fails with.
  // The payload is there (or empty).
  static std::uint32_t CheckPayload(const void* data, std::uint16_t size);
  // The reply buffer holds a record and `size` bytes of reply data.
  static std::uint32_t CheckReplyBuffer(const void* reply, std::uint32_t replySize, std::uint16_t size);
  // The handle may still send; the receive buffer is had.
  std::uint32_t CheckSendable();
  // Chooses the request's key, readies its socket and sends it: from then on
  // it waits (waiting_).
  std::uint32_t Begin(const SocketAddress& destination, const SocketAddress* source, const void* data,
                      std::uint16_t size, const IP_OPTION_INFORMATION* options);
  // The payload word a request on a flow changes, where its handle keeps its
  // identifier: its offset in the payload, the caller's value and the one sent.
  struct FlowWordChange {
    std::size_t at = 0;
    std::uint16_t given = 0;
    std::uint16_t sent = 0;
  };
  // The request's identifier and sequence (and, on a flow, its own socket or
  // the change to its payload).
  std::uint32_t ChooseKey(std::uint32_t flowValue, const void* data, std::uint16_t size, Key& key, int& requestFd,
                          std::optional<FlowWordChange>& word);
  // The request's options on `fd`, and (with `drain`) nothing left waiting on
  // the handle's socket.
  std::uint32_t ReadySocket(int fd, const IP_OPTION_INFORMATION* options, bool drain);
  // The echo request of `key` with `data` (and the changed word) into packet_.
  void BuildRequest(const Key& key, const void* data, std::uint16_t size, const std::optional<FlowWordChange>& word);
  // Gives the answer's echoed data the caller's word back.
  void RestoreWord(Packet& answer, const FlowWordChange& word);
  // Sends packet_ on `fd` (with the flow's label); `sent` is when.
  std::uint32_t SendRequest(int fd, const SocketAddress& destination, const SocketAddress* source,
                            std::uint32_t flowValue, Clock::time_point& sent);
  // Waits until `deadline` (or a Cancel) for the answer to the waiting request.
  std::uint32_t AwaitAnswer(Clock::time_point deadline, std::optional<Packet>& answer);
  // Reads what `revents` (of a poll of its descriptor) says came for the
  // waiting request; its answer if that was among it.
  std::optional<Packet> Collect(short revents);
  // Ends the waiting request with its answer: the reply record into `reply`; 1.
  std::uint32_t Finish(Packet& answer, void* reply, std::uint32_t replySize);
  // Ends the waiting request (if any) without one: 0, `status` the thread's
  // last error.
  std::uint32_t Fail(std::uint32_t status);
  // Gives up the waiting request, if any.
  void EndWaiting() noexcept;

  // Chooses the identifier and sequence of a request on a flow of this sum
  // and, for a datagram handle, opens the request's own socket bound to that
  // identifier (into `requestFd`). False with the reason in `status`.
  bool PrepareFlowRequest(std::uint16_t sum, Key& key, int& requestFd, std::uint32_t& status);

  void DiscardPending(int fd);
  // Reads what is waiting on `fd`; returns the answer to `key` if one was among it.
  std::optional<Packet> ReadAnswer(int fd, const Key& key, bool errorQueue);
  std::optional<Packet> ReadOne(int fd, bool errorQueue, bool& more);

  int fd_;
  int wakeFd_;  // an eventfd, readable once Cancel has been called
  std::atomic<bool> cancelled_{false};
  Kind kind_;
  std::optional<std::uint16_t> id_;  // the identifier our requests carry off a flow
  std::atomic<std::uint32_t> flow_{0};
  std::atomic<bool> keep_{false};
  // What a raw socket's filter lets through: the handle's own identifier, or
  // the pairs of one flow's sum.
  struct Filter {
    bool flow = false;
    std::uint16_t value = 0;  // the identifier, or the sum
    std::uint16_t first = 0;  // on a flow: the block of sequences
    std::uint16_t count = 0;
    bool operator==(const Filter&) const = default;
  };
  void UseFilter(Filter wanted);
  Filter filter_;
  // The options the handle's own socket has (none yet: unset).
  struct AppliedOptions {
    bool given = false;  // an option record, else the system's defaults
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    std::uint8_t dontFragment = 0;
    bool operator==(const AppliedOptions&) const = default;
  };
  std::optional<AppliedOptions> applied_;
  std::uint16_t blockUsed_ = 0;  // sequences a raw handle took of its block on a flow
  // The request sent and not yet ended.
  struct Waiting {
    Key key;
    int fd = -1;     // where its answer comes
    int ownFd = -1;  // its own socket (a datagram request on a flow), closed with it
    std::uint16_t size = 0;  // of its payload
    std::optional<FlowWordChange> word;
    Clock::time_point sent;
  };
  std::optional<Waiting> waiting_;
  std::uint16_t nextSequence_;
  std::vector<std::uint8_t> packet_;   // request being sent
  std::vector<std::uint8_t> receive_;  // datagram being read
};

using EchoSocket = BasicEchoSocket<Ipv4Family>;
using EchoSocket6 = BasicEchoSocket<Ipv6Family>;

}  // namespace platform::icmp
