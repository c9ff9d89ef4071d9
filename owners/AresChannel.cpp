/*
 * Runs c-ares on one thread that alternates between the owner's turn and a poll over the DNS
 * sockets and an eventfd. Ask() hands c-ares a heap copy of the handler, and OnAnswer() takes it
 * back, turns the outcome into a TxtReply and calls it. Answers arrive inside ares_process_fd(),
 * which Loop() calls with the mutex held, so handlers may touch the owner's state without locking.
 * The mutex is free only around the poll and during whatever the owner's turn does with the lock
 * it is given.
 */
#include "owners/AresChannel.h"

#include <arpa/nameser.h>
#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "owners/AsRecord.h"

namespace asinfo {

namespace {

constexpr std::size_t kMaxRecords = 32;  // TXT records read from one answer
constexpr int kTries = 2;

// The status is kept, so after a failed set-up each later channel throws the same error instead of
// using the library.
void InitLibrary() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
}

// The TXT records of an answer, each one's strings joined, at most kMaxRecords.
// None when the answer cannot be read.
std::optional<std::vector<std::string>> TxtRecords(const unsigned char* buffer, int length) {
  ares_txt_ext* list = nullptr;
  const int status = ares_parse_txt_reply_ext(buffer, length, &list);
  if (status != ARES_SUCCESS) {
    if (list) ares_free_data(list);
    return std::nullopt;
  }
  std::vector<std::string> records;
  for (const ares_txt_ext* part = list; part != nullptr; part = part->next) {
    // record_start marks the first string of a record; later strings join the record before them.
    // The test for an empty list makes sure back() has something to return.
    if (part->record_start || records.empty()) {
      if (records.size() == kMaxRecords) break;
      records.emplace_back();
    }
    std::string& record = records.back();
    // A record longer than any well-formed one is refused by the parser, so
    // one byte past that bound is all that needs keeping.
    const std::size_t room = kMaxRecordBytes + 1 - std::min(record.size(), kMaxRecordBytes + 1);
    const std::size_t take = std::min(part->length, room);
    record.append(reinterpret_cast<const char*>(part->txt), take);
  }
  ares_free_data(list);
  return records;
}

}  // namespace

AresChannel::AresChannel(const std::string& server, std::chrono::milliseconds timeout) {
  InitLibrary();
  ares_options options{};
  // 3000 ms gives c-ares 1000 ms; a timeout under 3 ms would divide to 0 and is raised to 1.
  options.timeout = std::max<int>(1, static_cast<int>(timeout.count() / 3));
  options.tries = kTries;
  options.flags = ARES_FLAG_NOSEARCH;
  // The mask names the fields c-ares reads; the rest keep its defaults.
  int status = ares_init_options(&channel_, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS);
  if (status != ARES_SUCCESS) throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
  if (!server.empty()) {
    status = ares_set_servers_ports_csv(channel_, server.c_str());
    if (status != ARES_SUCCESS) {
      // The destructor does not run when the constructor throws, so the channel is freed here.
      ares_destroy(channel_);
      throw std::invalid_argument("cannot use \"" + server + "\" as name server: " + ares_strerror(status));
    }
  }
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    // Saved first, as ares_destroy() may change errno.
    const int error = errno;
    ares_destroy(channel_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
}

AresChannel::~AresChannel() {
  // Every question still open gets its callback here, which only frees it.
  ares_destroy(channel_);
  close(wakeFd_);
}

void AresChannel::Run(Owner& owner, std::mutex& mutex) {
  thread_ = std::thread([this, &owner, &mutex] { Loop(owner, mutex); });
}

void AresChannel::Join() {
  if (thread_.joinable()) thread_.join();
}

void AresChannel::Wake() {
  const std::uint64_t one = 1;
  ssize_t written = write(wakeFd_, &one, sizeof one);  // fails only when a wake is pending anyway
  (void)written;
}

void AresChannel::Ask(const std::string& name, ReplyHandler onReply) {
  // OnAnswer() owns the copied handler from here on. c-ares may call it before ares_query()
  // returns, for instance for a name it cannot encode, so callers must have their records in order
  // before asking.
  ares_query(channel_, name.c_str(), ns_c_in, ns_t_txt, &AresChannel::OnAnswer, new ReplyHandler(std::move(onReply)));
}

void AresChannel::CancelAll() {
  // Every open question's callback runs now and frees it.
  ares_cancel(channel_);
}

void AresChannel::OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* buffer, int length) {
  std::unique_ptr<ReplyHandler> onReply(static_cast<ReplyHandler*>(arg));
  // Cancelled or torn down: whoever waited has been answered already.
  if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION) return;
  TxtReply reply;
  // "No such name" and "no such data" are answers too. A timeout or a refusing server leaves this
  // false.
  reply.answered =
      status == ARES_SUCCESS || status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_EBADRESP;
  if (status == ARES_SUCCESS) {
    // An answer that cannot be read is one without a useful record.
    if (auto records = TxtRecords(buffer, length)) reply.records = std::move(*records);
  }
  (*onReply)(reply);
}

// Returns milliseconds for poll(), with -1 for no limit. Times are rounded up: 1.2 ms left becomes
// 2, since 1 would wake the loop just short of the deadline.
int AresChannel::PollTimeout(std::optional<Clock::time_point> deadline, Clock::time_point now) {
  int timeout = -1;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }
  timeval wait{};
  if (const timeval* aresWait = ares_timeout(channel_, nullptr, &wait)) {
    const long long ms = aresWait->tv_sec * 1000LL + (aresWait->tv_usec + 999) / 1000;
    const int aresTimeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    // -1 means no limit yet, so it must not take part in the minimum.
    timeout = timeout < 0 ? aresTimeout : std::min(timeout, aresTimeout);
  }
  return timeout;
}

void AresChannel::Loop(Owner& owner, std::mutex& mutex) {
  std::unique_lock lock(mutex);
  for (;;) {
    const Owner::Next next = owner.Turn(lock);
    if (next == Owner::Next::Stop) return;
    if (next == Owner::Next::Again) continue;

    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
    // The eventfd is entry 0, which is why the loop over the sockets starts at 1.
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({sockets[i], events, 0});
    }
    // Worked out before unlocking, because it reads the owner's state.
    const int timeout = PollTimeout(owner.NearestDeadline(), Clock::now());

    // A Wake() between here and the poll is not lost: the eventfd stays readable until it is read.
    lock.unlock();
    const int ready = poll(fds.data(), fds.size(), timeout);
    std::uint64_t count = 0;
    ssize_t got = read(wakeFd_, &count, sizeof count);  // non-blocking
    (void)got;
    lock.lock();

    if (ready > 0) {
      for (std::size_t i = 1; i < fds.size(); ++i) {
        const short r = fds[i].revents;
        if (!r) continue;
        // Errors and hang-ups count as readable, so that c-ares reads the socket and finds the
        // failure itself.
        const bool readable = r & (POLLIN | POLLERR | POLLHUP);
        const bool writable = r & POLLOUT;
        ares_process_fd(channel_, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
    // Retries and c-ares' own timeouts.
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
}

}  // namespace asinfo
