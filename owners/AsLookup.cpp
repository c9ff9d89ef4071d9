#include "owners/AsLookup.h"

#include <arpa/nameser.h>
#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace asinfo {

std::string HopSuffix(const AsAnswer& answer) {
  switch (answer.kind) {
    case AsAnswer::Kind::Found:
      if (answer.asns.empty()) break;
      return " [AS" + std::to_string(answer.asns.front()) + (answer.name.empty() ? "" : " " + answer.name) + "]";
    case AsAnswer::Kind::Private:
      return " [private]";
    case AsAnswer::Kind::Unknown:
      break;
  }
  return " [AS?]";
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRecords = 32;         // TXT records read from one answer
constexpr std::size_t kMaxCachedPrefixes = 4096;
constexpr std::size_t kMaxKeptAnswers = 4096;   // per address, trimmed between traces
constexpr int kTries = 2;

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

class AsLookup::Engine {
 public:
  Engine(const Settings& settings) : settings_(settings), public_(IsPublicZone(settings.zone)) {
    InitLibrary();
    ares_options options{};
    options.timeout = std::max<int>(1, static_cast<int>(settings.timeout.count() / 3));
    options.tries = kTries;
    options.flags = ARES_FLAG_NOSEARCH;
    int status = ares_init_options(&channel_, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS);
    if (status != ARES_SUCCESS) throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
    if (!settings.server.empty()) {
      status = ares_set_servers_ports_csv(channel_, settings.server.c_str());
      if (status != ARES_SUCCESS) {
        ares_destroy(channel_);
        throw std::invalid_argument("cannot use \"" + settings.server + "\" as name server: " + ares_strerror(status));
      }
    }
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
      const int error = errno;
      ares_destroy(channel_);
      throw std::system_error(error, std::generic_category(), "eventfd");
    }
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (...) {
      close(wakeFd_);
      ares_destroy(channel_);
      throw;
    }
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
    // Every query still open gets its callback here, which only frees it.
    ares_destroy(channel_);
    close(wakeFd_);
  }

  void Start(const std::string& address, Notifier onDone) {
    {
      std::lock_guard lock(mutex_);
      auto [it, added] = entries_.try_emplace(address);
      Entry& entry = it->second;
      if (!added && entry.done) {
        // Known already: answered at once, outside the lock.
      } else {
        if (onDone) entry.notifiers.push_back(std::move(onDone));
        if (added) {
          entry.serial = ++serials_;
          entry.deadline = Clock::now() + settings_.timeout;
          fresh_.push_back(address);
        }
        onDone = nullptr;
      }
    }
    if (onDone) {
      onDone();
      return;
    }
    Wake();
  }

  std::optional<AsAnswer> Answer(const std::string& address) const {
    std::optional<AsAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(address);
      if (it == entries_.end() || !it->second.done) return std::nullopt;
      answer = it->second.answer;
    }
    // The notifiers of the look-ups that ended with it may still be running:
    // once this returns, none of them is (the caller may then let go of what
    // they wake).
    std::lock_guard notifying(notifyMutex_);
    return answer;
  }

  void Cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelRequested_ = true;
    }
    Wake();
  }

  void NextTrace() {
    std::lock_guard lock(mutex_);
    const bool trim = entries_.size() > kMaxKeptAnswers;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.done && (trim || it->second.retry))
        it = entries_.erase(it);
      else
        ++it;
    }
  }

  int QuestionsAsked() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  struct Entry {
    std::uint64_t serial = 0;  // tells it from an earlier entry of the same address
    Clock::time_point deadline;
    bool done = false;
    bool retry = false;  // ended for want of an answer: ask again in a later trace
    Address address;
    std::optional<OriginRecord> origin;
    // Waiting for the answer to another address's question, until then: a
    // question that goes unanswered must not take this one's time with it.
    std::optional<Clock::time_point> sharedUntil;
    AsAnswer answer;
    std::vector<Notifier> notifiers;
  };
  // An entry that an open query is to answer. The query may outlive it: an
  // entry that ended by its deadline can be dropped and started anew.
  struct Ref {
    std::string key;
    std::uint64_t serial;
  };
  // What an open c-ares query is for.
  struct Query {
    Engine* engine;
    bool name;             // an AS name, else an origin
    Address address;       // origin: the address asked about
    std::uint32_t asn{};   // name: the AS asked about
    std::vector<Ref> waiting;  // entries that take its answer
  };
  struct CachedOrigin {
    Prefix prefix;
    OriginRecord record;
  };

  void Wake() {
    const std::uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);  // fails only when a wake is pending anyway
    (void)written;
  }

  // ---- on the unit's thread, with mutex_ held ----

  void Finish(Entry& entry, AsAnswer answer, bool retry) {
    if (entry.done) return;
    entry.done = true;
    entry.retry = retry;
    entry.answer = std::move(answer);
    for (Notifier& notifier : entry.notifiers) due_.push_back(std::move(notifier));
    entry.notifiers.clear();
  }

  Entry* Find(const Ref& ref) {
    auto it = entries_.find(ref.key);
    return it == entries_.end() || it->second.serial != ref.serial ? nullptr : &it->second;
  }

  static AsAnswer FoundAnswer(const OriginRecord& origin, const std::string& name) {
    AsAnswer answer;
    answer.kind = AsAnswer::Kind::Found;
    answer.asns = origin.asns;
    answer.prefix = origin.prefix.text;
    answer.country = origin.country;
    answer.registry = origin.registry;
    answer.name = name;
    return answer;
  }

  static bool SameNetwork(const Address& a, const Address& b) {
    if (a.family != b.family) return false;
    const std::size_t bytes = a.family == AF_INET ? 3 : 8;  // a /24 or a /64
    return std::equal(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(bytes), b.bytes.begin());
  }

  const CachedOrigin* CachedFor(const Address& address) const {
    const CachedOrigin* best = nullptr;
    for (const CachedOrigin& cached : prefixes_)
      if (cached.prefix.Contains(address) && (!best || cached.prefix.length > best->prefix.length)) best = &cached;
    return best;
  }

  void Ask(const std::string& name, Query* query) {
    ++questions_;
    ares_query(channel_, name.c_str(), ns_c_in, ns_t_txt, &Engine::OnAnswer, query);
  }

  void Begin(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.done) return;
    Entry* entry = &it->second;
    const Ref ref{key, entry->serial};
    const std::optional<Address> address = ParseAddress(key);
    if (!address) return Finish(*entry, {}, false);
    entry->address = *address;
    if (public_ && HasNoPublicOrigin(*address)) {
      AsAnswer answer;
      answer.kind = AsAnswer::Kind::Private;
      return Finish(*entry, answer, false);
    }
    if (const CachedOrigin* cached = CachedFor(*address)) return TakeOrigin(ref, *entry, cached->record);
    AskOrigin(ref, *entry);
  }

  void AskOrigin(const Ref& ref, Entry& entry) {
    // A question about the same network that is on its way may answer this one too.
    for (Query* open : openOrigins_) {
      if (SameNetwork(open->address, entry.address)) {
        open->waiting.push_back(ref);
        entry.sharedUntil = Clock::now() + settings_.timeout / 4;
        return;
      }
    }
    AskOwnOrigin(ref, entry);
  }

  void AskOwnOrigin(const Ref& ref, Entry& entry) {
    entry.sharedUntil.reset();
    auto* query = new Query{this, false, entry.address, 0, {ref}};
    openOrigins_.push_back(query);
    Ask(OriginQueryName(entry.address, settings_.zone), query);
  }

  void TakeOrigin(const Ref& ref, Entry& entry, const OriginRecord& origin) {
    entry.origin = origin;
    const std::uint32_t asn = origin.asns.front();
    if (auto it = names_.find(asn); it != names_.end()) return Finish(entry, FoundAnswer(origin, it->second), false);
    if (auto it = openNames_.find(asn); it != openNames_.end()) {
      it->second->waiting.push_back(ref);
      return;
    }
    auto* query = new Query{this, true, {}, asn, {ref}};
    openNames_[asn] = query;
    Ask(AsNameQueryName(asn, settings_.zone), query);
  }

  // The most specific well-formed origin record that holds the address.
  static std::optional<OriginRecord> BestOrigin(const std::vector<std::string>& records, const Address& address) {
    std::optional<OriginRecord> best;
    for (const std::string& text : records) {
      std::optional<OriginRecord> record = ParseOriginRecord(text);
      if (record && record->prefix.Contains(address) && (!best || record->prefix.length > best->prefix.length))
        best = std::move(record);
    }
    return best;
  }

  void OriginAnswered(Query& query, int status, const unsigned char* buffer, int length) {
    std::erase(openOrigins_, &query);
    std::optional<OriginRecord> origin;
    bool retry = true;  // no answer at all
    if (status == ARES_SUCCESS) {
      const auto records = TxtRecords(buffer, length);
      if (records) origin = BestOrigin(*records, query.address);
      retry = false;  // an answer, if a useless one
    } else if (status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_EBADRESP) {
      retry = false;
    }
    if (origin) {
      prefixes_.push_back({origin->prefix, *origin});
      if (prefixes_.size() > kMaxCachedPrefixes) prefixes_.pop_front();
    }
    for (std::size_t i = 0; i < query.waiting.size(); ++i) {
      const Ref ref = query.waiting[i];
      Entry* entry = Find(ref);
      // Gone, ended, or answered already (by a question of its own, or the other way round).
      if (!entry || entry->done || entry->origin) continue;
      if (origin && origin->prefix.Contains(entry->address)) {
        TakeOrigin(ref, *entry, *origin);
      } else if (i == 0) {
        Finish(*entry, {}, retry);
      } else if (entry->sharedUntil) {
        // It shared the question only by its network; it needs its own.
        AskOwnOrigin(ref, *entry);
      }
    }
  }

  void NameAnswered(Query& query, int status, const unsigned char* buffer, int length) {
    openNames_.erase(query.asn);
    std::string name;
    const bool known =
        status == ARES_SUCCESS || status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_EBADRESP;
    if (status == ARES_SUCCESS) {
      if (const auto records = TxtRecords(buffer, length)) {
        for (const std::string& text : *records) {
          const std::optional<AsNameRecord> record = ParseAsNameRecord(text);
          if (record && record->asn == query.asn) {
            name = record->name;
            break;
          }
        }
      }
    }
    // A name that no answer gave stays unknown for the program's life; one
    // whose question went unanswered is asked again next time.
    if (known) names_[query.asn] = name;
    for (const Ref& ref : query.waiting) {
      Entry* entry = Find(ref);
      if (entry && !entry->done && entry->origin) Finish(*entry, FoundAnswer(*entry->origin, name), !known);
    }
  }

  static void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* buffer, int length) {
    std::unique_ptr<Query> query(static_cast<Query*>(arg));
    // Cancelled or torn down: whoever waited has been answered already.
    if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION) return;
    Engine& engine = *query->engine;
    if (query->name)
      engine.NameAnswered(*query, status, buffer, length);
    else
      engine.OriginAnswered(*query, status, buffer, length);
  }

  void ExpireEntries(Clock::time_point now) {
    for (auto& [key, entry] : entries_) {
      if (!entry.done && !entry.origin && entry.sharedUntil && *entry.sharedUntil <= now)
        AskOwnOrigin({key, entry.serial}, entry);
      if (entry.done || entry.deadline > now) continue;
      // The origin came in time and only the name did not: show the AS.
      if (entry.origin)
        Finish(entry, FoundAnswer(*entry.origin, ""), true);
      else
        Finish(entry, {}, true);
    }
  }

  void CancelAll() {
    // Every open query's callback runs now and frees it.
    ares_cancel(channel_);
    openOrigins_.clear();
    openNames_.clear();
    for (auto& [key, entry] : entries_) Finish(entry, {}, true);
  }

  std::optional<Clock::time_point> NearestDeadline() const {
    std::optional<Clock::time_point> nearest;
    for (const auto& [key, entry] : entries_) {
      if (entry.done) continue;
      if (!nearest || entry.deadline < *nearest) nearest = entry.deadline;
      if (entry.sharedUntil && *entry.sharedUntil < *nearest) nearest = entry.sharedUntil;
    }
    return nearest;
  }

  int PollTimeout(Clock::time_point now) {
    int timeout = -1;
    if (const auto deadline = NearestDeadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    timeval wait{};
    if (const timeval* aresWait = ares_timeout(channel_, nullptr, &wait)) {
      const long long ms = aresWait->tv_sec * 1000LL + (aresWait->tv_usec + 999) / 1000;
      const int aresTimeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
      timeout = timeout < 0 ? aresTimeout : std::min(timeout, aresTimeout);
    }
    return timeout;
  }

  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (cancelRequested_) {
        cancelRequested_ = false;
        fresh_.clear();
        CancelAll();
      }
      std::vector<std::string> fresh;
      fresh.swap(fresh_);
      for (const std::string& key : fresh) Begin(key);
      ExpireEntries(Clock::now());
      Notify(lock);
      if (stopping_ || cancelRequested_ || !fresh_.empty()) continue;

      ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
      const int bits = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
        if (events) fds.push_back({sockets[i], events, 0});
      }
      const int timeout = PollTimeout(Clock::now());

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
          const bool readable = r & (POLLIN | POLLERR | POLLHUP);
          const bool writable = r & POLLOUT;
          ares_process_fd(channel_, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
      }
      // Retries and c-ares' own timeouts.
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
  }

  // Calls the notifiers of the look-ups that ended, without the lock.
  void Notify(std::unique_lock<std::mutex>& lock) {
    if (due_.empty()) return;
    std::vector<Notifier> due;
    due.swap(due_);
    // Taken before the answers can be read: Answer() waits for these calls.
    std::unique_lock notifying(notifyMutex_);
    lock.unlock();
    for (Notifier& notifier : due) {
      try {
        notifier();
      } catch (...) {
        // A notifier only wakes a waiting thread; its failure changes no answer.
      }
    }
    due.clear();
    notifying.unlock();
    lock.lock();
  }

  const Settings settings_;
  const bool public_;
  ares_channel channel_ = nullptr;
  int wakeFd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  // Held while notifiers run, taken after mutex_ (never the other way round).
  mutable std::mutex notifyMutex_;
  bool stopping_ = false;
  bool cancelRequested_ = false;
  std::vector<std::string> fresh_;
  std::map<std::string, Entry> entries_;
  std::vector<Notifier> due_;
  std::vector<Query*> openOrigins_;
  std::map<std::uint32_t, Query*> openNames_;
  std::deque<CachedOrigin> prefixes_;
  std::map<std::uint32_t, std::string> names_;
  int questions_ = 0;
  std::uint64_t serials_ = 0;
};

AsLookup::AsLookup(Settings settings) : settings_(std::move(settings)) {
  if (!IsValidZone(settings_.zone)) throw std::invalid_argument("\"" + settings_.zone + "\" is not a DNS zone");
  if (settings_.timeout.count() < 1) throw std::invalid_argument("the look-up timeout must be at least 1 ms");
  engine_ = std::make_unique<Engine>(settings_);
}

AsLookup::~AsLookup() = default;

void AsLookup::Start(const std::string& address, Notifier onDone) { engine_->Start(address, std::move(onDone)); }
std::optional<AsAnswer> AsLookup::Answer(const std::string& address) const { return engine_->Answer(address); }
void AsLookup::Cancel() { engine_->Cancel(); }
void AsLookup::NextTrace() { engine_->NextTrace(); }
int AsLookup::QuestionsAsked() const { return engine_->QuestionsAsked(); }

}  // namespace asinfo
