#include "platform/icmp/EchoProber.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Kernel.h"
#include "platform/icmp/EchoFlow.h"
#include "platform/icmp/EchoOpen.h"
#include "platform/icmp/EchoRead.h"
#include "platform/icmp/IcmpStatus.h"
#include "platform/icmp/IdentifierPool.h"

namespace platform::icmp {

namespace {

// Room for the largest datagram a raw socket can hand over.
constexpr std::size_t kProberReceiveSize = 65536;

// A bound on the reads of one take, so that a flood of what is not ours
// cannot hold the caller: it is told IP_PENDING and polls again.
constexpr int kReadsPerTake = 1024;

std::int64_t RealTimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

template <class Family>
std::unique_ptr<BasicEchoProber<Family>> BasicEchoProber<Family>::Open(std::uint32_t& status) {
  auto const opened = OpenEchoSocket<Family>(status);
  if (!opened) return nullptr;
  if (!opened->id) {
    // The kernel rewrites the identifier; without knowing it no request
    // could keep its flow's checksum.
    status = IP_GENERAL_FAILURE;
    close(opened->fd);
    return nullptr;
  }
  SetOption(opened->fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
  return std::unique_ptr<BasicEchoProber>(new BasicEchoProber(opened->fd, opened->raw, *opened->id));
}

template <class Family>
BasicEchoProber<Family>::BasicEchoProber(int fd, bool raw, std::uint16_t id)
    : fd_(fd), raw_(raw), id_(id), receive_(kProberReceiveSize) {
  Family::SetDontFragment(fd_, false);
}

template <class Family>
BasicEchoProber<Family>::~BasicEchoProber() {
  close(fd_);
  if (raw_) IdentifierPool<Family>::Instance().Give(id_);
}

template <class Family>
int BasicEchoProber<Family>::Send(const SocketAddress& destination, const void* data, std::uint16_t size,
                                  const IP_OPTION_INFORMATION* options, std::uint32_t flow, std::uint16_t sequence,
                                  std::int64_t& sentNs) {
  if (data == nullptr && size != 0) {
    SetLastError(IP_BAD_REQ);
    return 0;
  }
  bool const dontFragment = options != nullptr && (options->Flags & IP_FLAG_DF) != 0;
  if (dontFragment != dontFragment_) {
    if (!Family::SetDontFragment(fd_, dontFragment)) {
      SetLastError(StatusOfSystemError(errno));
      return 0;
    }
    dontFragment_ = dontFragment;
  }
  packet_.assign(kIcmpHeaderSize + size, 0);
  packet_[0] = Family::kEchoRequest;
  packet_[4] = static_cast<std::uint8_t>(id_ >> 8);
  packet_[5] = static_cast<std::uint8_t>(id_);
  packet_[6] = static_cast<std::uint8_t>(sequence >> 8);
  packet_[7] = static_cast<std::uint8_t>(sequence);
  if (size != 0) std::memcpy(packet_.data() + kIcmpHeaderSize, data, size);
  // On a flow, the last whole word of the payload makes the checksum the
  // flow's, whatever the identifier and sequence (EchoFlow.h).
  if (flow != 0 && size >= 2) {
    std::size_t const at = kIcmpHeaderSize + FlowWordOffset(size);
    auto const given = static_cast<std::uint16_t>((packet_[at] << 8) | packet_[at + 1]);
    std::uint16_t const word = FlowWord(EchoFlow::Of(flow).sum, id_, sequence, given);
    packet_[at] = static_cast<std::uint8_t>(word >> 8);
    packet_[at + 1] = static_cast<std::uint8_t>(word);
  }
  if constexpr (Family::kChecksumHere) {
    std::uint16_t const sum = InternetChecksum(packet_);
    packet_[2] = static_cast<std::uint8_t>(sum >> 8);
    packet_[3] = static_cast<std::uint8_t>(sum);
  }

  SocketAddress to = destination;
  std::uint32_t const label = flow == 0 ? 0 : EchoFlow::Of(flow).label;
  Family::SetFlowLabel(fd_, to, label);
  iovec iov{packet_.data(), packet_.size()};
  alignas(cmsghdr) std::uint8_t control[kHopControlRoom];
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (std::size_t const length = Family::HopControl(options, control); length != 0) {
    msg.msg_control = control;
    msg.msg_controllen = length;
  }
  // A datagram socket reports an ICMP error that came for an earlier request
  // once, by failing the next send: that send is made again. So is one that
  // a signal cut short, and one whose label the kernel wants leased first.
  bool leased = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    sentNs = RealTimeNs();
    if (sendmsg(fd_, &msg, 0) >= 0) return 1;
    if (errno == EINTR) continue;
    if (errno == EINVAL && label != 0 && !leased && Family::LeaseFlowLabel(fd_, to, label)) {
      leased = true;
      continue;
    }
    if (raw_ || attempt > 0) break;
  }
  SetLastError(StatusOfSystemError(errno));
  return 0;
}

template <class Family>
bool BasicEchoProber<Family>::Answers(const Packet& packet) const {
  // A datagram socket receives only what is about its identifier; the raw
  // one's filter is a load shedder only.
  return raw_ ? packet.id == id_ : true;
}

template <class Family>
std::uint32_t BasicEchoProber<Family>::Take(void* reply, std::uint32_t replySize, ICMP_PROBE_ANSWER& answer) {
  if (reply == nullptr || replySize < Family::ReplyRecordSize()) {
    SetLastError(reply == nullptr ? IP_BAD_REQ : IP_BUF_TOO_SMALL);
    return 0;
  }
  // A datagram socket has two queues; each take begins with the one the last
  // one did not, so that neither starves the other.
  bool emptied[2] = {raw_, false};  // a raw socket has no error queue to read
  bool errorQueue = !raw_ && errorQueueFirst_;
  for (int reads = 0; reads < kReadsPerTake && !(emptied[0] && emptied[1]); ++reads) {
    if (emptied[errorQueue ? 0 : 1]) errorQueue = !errorQueue;
    bool more = false;
    ControlMessages control;
    auto packet = ReadEchoPacket<Family>(fd_, raw_, errorQueue, receive_, more, control);
    if (!more) emptied[errorQueue ? 0 : 1] = true;
    if (!packet || !Answers(*packet)) continue;
    if (!raw_) errorQueueFirst_ = !errorQueue;
    answer = ICMP_PROBE_ANSWER{};
    answer.Sequence = packet->sequence;
    // Without the kernel's stamp (it always gives one once asked), the time
    // of this read: never earlier than the truth.
    answer.ReceivedNs = control.receivedNs.value_or(RealTimeNs());
    Family::CopyTarget(*packet, answer.Destination);
    Family::WriteReply(*packet, 0, reply, replySize);
    return 1;
  }
  SetLastError(IP_PENDING);
  return 0;
}

template class BasicEchoProber<Ipv4Family>;
template class BasicEchoProber<Ipv6Family>;

}  // namespace platform::icmp
