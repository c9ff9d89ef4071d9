#include "platform/icmp/EchoSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/Kernel.h"
#include "platform/icmp/EchoFlow.h"
#include "platform/icmp/EchoOpen.h"
#include "platform/icmp/EchoRead.h"
#include "platform/icmp/IdentifierPool.h"
#include "platform/icmp/IcmpStatus.h"

namespace platform::icmp {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the largest datagram a raw socket can hand over.
constexpr std::size_t kReceiveSize = 65536;

std::uint32_t ElapsedMs(Clock::time_point from, Clock::time_point to) {
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms <= 0 ? 0u : static_cast<std::uint32_t>(std::min<long long>(ms, UINT32_MAX));
}

// How many pairs of a flow a request tries before it gives up, when the
// identifiers it needs are bound by other sockets.
constexpr int kFlowPairTries = 256;

// The sequences a raw handle takes at a time on a flow, and lets through its
// filter: a hop's queries of a trace (at most 100 in the window) are one block,
// and 255 hops take half the pairs of the flow's sum.
constexpr std::uint16_t kRawSequenceBlock = 128;

}  // namespace

template <class Family>
std::unique_ptr<BasicEchoSocket<Family>> BasicEchoSocket<Family>::Open(std::uint32_t& status) {
  status = IP_SUCCESS;
  // The wake-up of a cancel; a handle without one could not be ended early.
  int const wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    status = StatusOfSystemError(errno);
    return nullptr;
  }
  auto socket = OpenSocket(wakeFd, status);
  if (!socket) close(wakeFd);
  return socket;
}

template <class Family>
std::unique_ptr<BasicEchoSocket<Family>> BasicEchoSocket<Family>::OpenSocket(int wakeFd, std::uint32_t& status) {
  auto const opened = OpenEchoSocket<Family>(status);
  if (!opened) return nullptr;
  auto socket = std::unique_ptr<BasicEchoSocket>(
      new BasicEchoSocket(opened->fd, wakeFd, opened->raw ? Kind::Raw : Kind::Datagram, opened->id));
  if (opened->raw) socket->filter_ = {false, *opened->id, 0, 0};
  return socket;
}

template <class Family>
BasicEchoSocket<Family>::BasicEchoSocket(int fd, int wakeFd, Kind kind, std::optional<std::uint16_t> id)
    : fd_(fd),
      wakeFd_(wakeFd),
      kind_(kind),
      id_(id),
      // A fresh start, so that a late answer meant for an earlier handle with
      // the same identifier is not mistaken for one of ours.
      nextSequence_(static_cast<std::uint16_t>(std::random_device{}())) {}

template <class Family>
void BasicEchoSocket<Family>::Cancel() noexcept {
  cancelled_.store(true, std::memory_order_release);
  std::uint64_t const one = 1;
  // Fails only when the counter would overflow, and then it is readable anyway.
  (void)!write(wakeFd_, &one, sizeof one);
}

template <class Family>
BasicEchoSocket<Family>::~BasicEchoSocket() {
  EndWaiting();
  close(fd_);
  close(wakeFd_);
  if (kind_ == Kind::Raw && id_) IdentifierPool<Family>::Instance().Give(*id_);
}

template <class Family>
auto BasicEchoSocket<Family>::ReadOne(int fd, bool errorQueue, bool& more) -> std::optional<Packet> {
  ControlMessages control;
  return ReadEchoPacket<Family>(fd, kind_ == Kind::Raw, errorQueue, receive_, more, control);
}

template <class Family>
auto BasicEchoSocket<Family>::ReadAnswer(int fd, const Key& key, bool errorQueue) -> std::optional<Packet> {
  // A bound on the reads of one round, so that a flood cannot hold the wait
  // past its deadline: the caller polls again and checks the clock.
  for (int reads = 0; reads < 1024; ++reads) {
    bool more = false;
    auto packet = ReadOne(fd, errorQueue, more);
    if (packet && AnswersRequest(*packet, key)) return packet;
    if (!more) break;
  }
  return std::nullopt;
}

template <class Family>
void BasicEchoSocket<Family>::DiscardPending(int fd) {
  for (bool errorQueue : {false, true}) {
    if (kind_ == Kind::Raw && errorQueue) break;
    for (int reads = 0; reads < 4096; ++reads) {
      bool more = false;
      (void)ReadOne(fd, errorQueue, more);
      if (!more) break;
    }
  }
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::SendEcho(const SocketAddress& destination, const SocketAddress* source,
                                                const void* data, std::uint16_t size,
                                                const IP_OPTION_INFORMATION* options, void* reply,
                                                std::uint32_t replySize, std::uint32_t timeoutMs) {
  EndWaiting();
  std::uint32_t status = CheckPayload(data, size);
  if (status == IP_SUCCESS) status = CheckReplyBuffer(reply, replySize, size);
  if (status == IP_SUCCESS) status = CheckSendable();
  if (status == IP_SUCCESS) status = Begin(destination, source, data, size, options);
  std::optional<Packet> answer;
  if (status == IP_SUCCESS) {
    status = AwaitAnswer(waiting_->sent + std::chrono::milliseconds(timeoutMs), answer);
  }
  if (status != IP_SUCCESS) return Fail(status);
  return Finish(*answer, reply, replySize);
}

template <class Family>
int BasicEchoSocket<Family>::StartEcho(const SocketAddress& destination, const SocketAddress* source,
                                       const void* data, std::uint16_t size, const IP_OPTION_INFORMATION* options) {
  EndWaiting();
  std::uint32_t status = CheckPayload(data, size);
  if (status == IP_SUCCESS) status = CheckSendable();
  if (status == IP_SUCCESS) status = Begin(destination, source, data, size, options);
  if (status != IP_SUCCESS) return static_cast<int>(Fail(status));
  return 1;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::TakeEcho(void* reply, std::uint32_t replySize, bool timedOut) {
  if (!waiting_) {
    SetLastError(IP_BAD_REQ);
    return 0;
  }
  std::uint32_t status = CheckReplyBuffer(reply, replySize, waiting_->size);
  if (status == IP_SUCCESS && cancelled_.load(std::memory_order_acquire)) status = ERROR_OPERATION_ABORTED;
  if (status != IP_SUCCESS) return Fail(status);
  // Without a poll's word on what came, both queues are read.
  std::optional<Packet> answer = Collect(POLLIN | POLLERR);
  if (answer) return Finish(*answer, reply, replySize);
  if (timedOut) return Fail(IP_REQ_TIMED_OUT);
  SetLastError(IP_PENDING);
  return 0;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::Begin(const SocketAddress& destination, const SocketAddress* source,
                                             const void* data, std::uint16_t size,
                                             const IP_OPTION_INFORMATION* options) {
  std::uint32_t const flowValue = flow_.load(std::memory_order_relaxed);
  // Held from the start, so that its own socket goes with it on every way out.
  Waiting& request = waiting_.emplace();
  request.size = size;
  int requestFd = -1;
  std::uint32_t status = ChooseKey(flowValue, data, size, request.key, requestFd, request.word);
  request.ownFd = requestFd;
  request.fd = requestFd >= 0 ? requestFd : fd_;
  if (status == IP_SUCCESS) status = ReadySocket(request.fd, options, !request.word);
  if (status == IP_SUCCESS) {
    Family::SetDestination(request.key, destination);
    BuildRequest(request.key, data, size, request.word);
    status = SendRequest(request.fd, destination, source, flowValue, request.sent);
  }
  if (status != IP_SUCCESS) EndWaiting();
  return status;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::Finish(Packet& answer, void* reply, std::uint32_t replySize) {
  if (waiting_->word) RestoreWord(answer, *waiting_->word);
  Family::WriteReply(answer, ElapsedMs(waiting_->sent, Clock::now()), reply, replySize);
  EndWaiting();
  return 1;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::Fail(std::uint32_t status) {
  EndWaiting();
  SetLastError(status);
  return 0;
}

template <class Family>
void BasicEchoSocket<Family>::EndWaiting() noexcept {
  if (!waiting_) return;
  if (waiting_->ownFd >= 0) close(waiting_->ownFd);
  waiting_.reset();
}

template <class Family>
void BasicEchoSocket<Family>::RestoreWord(Packet& answer, const FlowWordChange& word) {
  // The echoed data lies in receive_; a node that echoed something else than
  // the word sent keeps what it echoed.
  if (answer.data.size() < word.at + 2 || answer.data.data() < receive_.data() ||
      answer.data.data() + answer.data.size() > receive_.data() + receive_.size()) {
    return;
  }
  std::uint8_t* const at = receive_.data() + (answer.data.data() - receive_.data()) + word.at;
  if (at[0] != static_cast<std::uint8_t>(word.sent >> 8) || at[1] != static_cast<std::uint8_t>(word.sent)) return;
  at[0] = static_cast<std::uint8_t>(word.given >> 8);
  at[1] = static_cast<std::uint8_t>(word.given);
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::CheckPayload(const void* data, std::uint16_t size) {
  return data == nullptr && size != 0 ? IP_BAD_REQ : IP_SUCCESS;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::CheckReplyBuffer(const void* reply, std::uint32_t replySize,
                                                        std::uint16_t size) {
  if (reply == nullptr) return IP_BAD_REQ;
  if (replySize < Family::ReplyRecordSize() + size) return IP_BUF_TOO_SMALL;
  return IP_SUCCESS;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::CheckSendable() {
  if (cancelled_.load(std::memory_order_acquire)) return ERROR_OPERATION_ABORTED;
  // The receive buffer comes with the first request: a handle that never
  // sends (an echo client's handle of the family it does not trace) costs
  // no 64 KiB.
  if (receive_.empty()) {
    try {
      receive_.resize(kReceiveSize);
    } catch (...) {
      return IP_NO_RESOURCES;
    }
  }
  return IP_SUCCESS;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::ChooseKey(std::uint32_t flowValue, const void* data, std::uint16_t size,
                                                 Key& key, int& requestFd, std::optional<FlowWordChange>& word) {
  requestFd = -1;
  word.reset();
  bool const keep = flowValue != 0 && size >= 2 && id_ && keep_.load(std::memory_order_relaxed);
  if (keep) {
    // The handle's own pair, as off a flow; the payload makes up the sum.
    key.id = id_;
    key.sequence = nextSequence_++;
    UseFilter({false, *id_, 0, 0});
    auto const* bytes = static_cast<const std::uint8_t*>(data);
    FlowWordChange change;
    change.at = FlowWordOffset(size);
    change.given = static_cast<std::uint16_t>((bytes[change.at] << 8) | bytes[change.at + 1]);
    change.sent = FlowWord(EchoFlow::Of(flowValue).sum, *id_, key.sequence, change.given);
    word = change;
    return IP_SUCCESS;
  }
  if (flowValue == 0) {
    key.id = id_;
    key.sequence = nextSequence_++;
    // Back from a flow, a raw socket's filter follows the handle's own
    // identifier again.
    if (id_) UseFilter({false, *id_, 0, 0});
    return IP_SUCCESS;
  }
  std::uint32_t status = IP_SUCCESS;
  if (!PrepareFlowRequest(EchoFlow::Of(flowValue).sum, key, requestFd, status)) return status;
  return IP_SUCCESS;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::ReadySocket(int fd, const IP_OPTION_INFORMATION* options, bool drain) {
  std::uint32_t status = IP_SUCCESS;
  // The handle's own socket keeps what it was given: a hop that sends round
  // after round with the same options sets them once.
  AppliedOptions const wanted = options ? AppliedOptions{true, options->Ttl, options->Tos,
                                                         static_cast<std::uint8_t>(options->Flags & IP_FLAG_DF)}
                                        : AppliedOptions{};
  if (fd != fd_ || wanted != applied_) {
    if (fd == fd_) applied_.reset();
    if (!Family::ApplyOptions(fd, options, status)) return status;
    if (fd == fd_) applied_ = wanted;
  }
  // A fresh socket has nothing waiting yet. Requests that go on round after
  // round leave it to the wait, which passes over what is not their answer:
  // two reads fewer per request, where there is seldom anything to drain.
  if (fd == fd_ && drain) DiscardPending(fd_);
  return IP_SUCCESS;
}

template <class Family>
void BasicEchoSocket<Family>::BuildRequest(const Key& key, const void* data, std::uint16_t size,
                                           const std::optional<FlowWordChange>& word) {
  std::uint16_t const id = key.id.value_or(0);
  packet_.assign(kIcmpHeaderSize + size, 0);
  packet_[0] = Family::kEchoRequest;
  packet_[4] = static_cast<std::uint8_t>(id >> 8);
  packet_[5] = static_cast<std::uint8_t>(id);
  packet_[6] = static_cast<std::uint8_t>(key.sequence >> 8);
  packet_[7] = static_cast<std::uint8_t>(key.sequence);
  if (size != 0) std::memcpy(packet_.data() + kIcmpHeaderSize, data, size);
  if (word) {
    packet_[kIcmpHeaderSize + word->at] = static_cast<std::uint8_t>(word->sent >> 8);
    packet_[kIcmpHeaderSize + word->at + 1] = static_cast<std::uint8_t>(word->sent);
  }
  if constexpr (Family::kChecksumHere) {
    std::uint16_t const sum = InternetChecksum(packet_);
    packet_[2] = static_cast<std::uint8_t>(sum >> 8);
    packet_[3] = static_cast<std::uint8_t>(sum);
  }
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::SendRequest(int fd, const SocketAddress& destination,
                                                   const SocketAddress* source, std::uint32_t flowValue,
                                                   Clock::time_point& sent) {
  SocketAddress to = destination;
  std::uint32_t const label = flowValue == 0 ? 0 : EchoFlow::Of(flowValue).label;
  Family::SetFlowLabel(fd, to, label);
  iovec iov{packet_.data(), packet_.size()};
  alignas(cmsghdr) std::uint8_t control[kSourceControlRoom];
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (std::size_t const length = Family::SourceControl(source, control); length != 0) {
    msg.msg_control = control;
    msg.msg_controllen = length;
  }

  sent = Clock::now();
  ssize_t rc;
  bool leased = false;
  for (;;) {
    rc = sendmsg(fd, &msg, 0);
    if (rc >= 0 || errno == EINTR) {
      if (rc >= 0) break;
      continue;
    }
    // A kernel that sends only a label the socket holds a lease on.
    if (errno != EINVAL || label == 0 || leased || !Family::LeaseFlowLabel(fd, to, label)) break;
    leased = true;
  }
  return rc < 0 ? StatusOfSystemError(errno) : IP_SUCCESS;
}

template <class Family>
std::uint32_t BasicEchoSocket<Family>::AwaitAnswer(Clock::time_point deadline, std::optional<Packet>& answer) {
  for (;;) {
    Clock::time_point const now = Clock::now();
    auto const left = std::max(Clock::duration::zero(), deadline - now);
    auto const secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec wait{static_cast<time_t>(secs.count()),
                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
    pollfd waits[2] = {{waiting_->fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    pollfd const& p = waits[0];
    int const ready = ppoll(waits, 2, &wait, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;  // a signal: wait on for what is left
      return StatusOfSystemError(errno);
    }
    if (waits[1].revents != 0) return ERROR_OPERATION_ABORTED;
    if (p.revents != 0) {
      if ((p.revents & POLLNVAL) != 0) return IP_GENERAL_FAILURE;
      answer = Collect(p.revents);
      if (answer) return IP_SUCCESS;
    }
    if (Clock::now() >= deadline) return IP_REQ_TIMED_OUT;
  }
}

template <class Family>
auto BasicEchoSocket<Family>::Collect(short revents) -> std::optional<Packet> {
  std::optional<Packet> answer;
  int const fd = waiting_->fd;
  if (kind_ == Kind::Datagram && (revents & POLLERR) != 0) answer = ReadAnswer(fd, waiting_->key, true);
  if (!answer && (revents & (POLLIN | POLLERR)) != 0) answer = ReadAnswer(fd, waiting_->key, false);
  return answer;
}

template <class Family>
bool BasicEchoSocket<Family>::PrepareFlowRequest(std::uint16_t sum, Key& key, int& requestFd,
                                                 std::uint32_t& status) {
  requestFd = -1;
  if (kind_ == Kind::Raw) {
    // A raw socket writes any pair, and lets through those of its block.
    if (!filter_.flow || filter_.value != sum || blockUsed_ == filter_.count) {
      UseFilter({true, sum, NextFlowSequences(sum, kRawSequenceBlock), kRawSequenceBlock});
      blockUsed_ = 0;
    }
    key.sequence = static_cast<std::uint16_t>((filter_.first + blockUsed_++) % 0xffffu);
    key.id = FlowIdentifier(sum, key.sequence);
    return true;
  }
  // A datagram socket's requests carry the identifier it is bound to, and it
  // receives only the answers about that identifier. One bound elsewhere (by
  // another process, or a handle off a flow) makes the request take the next
  // pair of the sum.
  for (int tries = 0; tries < kFlowPairTries; ++tries) {
    int const fd = Family::OpenDatagram();
    if (fd < 0) {
      status = StatusOfSystemError(errno);
      return false;
    }
    std::uint16_t const sequence = NextFlowSequence(sum);
    std::uint16_t const id = FlowIdentifier(sum, sequence);
    if (Family::BindIdentifier(fd, id)) {
      key.sequence = sequence;
      key.id = id;
      requestFd = fd;
      return true;
    }
    int const err = errno;
    close(fd);
    if (err != EADDRINUSE) {
      status = StatusOfSystemError(err);
      return false;
    }
  }
  status = IP_NO_RESOURCES;
  return false;
}

template <class Family>
void BasicEchoSocket<Family>::UseFilter(Filter wanted) {
  if (kind_ != Kind::Raw || filter_ == wanted) return;
  if (wanted.flow)
    Family::AttachFlowFilter(fd_, wanted.value, wanted.first, wanted.count);
  else
    Family::AttachIdentifierFilter(fd_, wanted.value);
  filter_ = wanted;
}

template class BasicEchoSocket<Ipv4Family>;
template class BasicEchoSocket<Ipv6Family>;

}  // namespace platform::icmp
