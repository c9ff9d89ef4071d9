/*
 * Looks up the AS of each address in two steps, first the origin record and then the AS name, and
 * saves questions by sharing them. Start() queues an address, BeginAdded() starts its look-up, and
 * the replies move it on through OriginAnswered(), TakeOrigin() and NameAnswered() until Finish()
 * marks it done. Expire() ends what took too long. Finish() only queues the notifiers, and
 * TakeDue() hands them out to be called. There is no locking here, so calls must be serialised
 * from outside.
 */
#include "owners/AsCache.h"

#include <algorithm>
#include <utility>

#include "owners/AsQueryNames.h"

namespace asinfo {

namespace {

constexpr std::size_t kMaxCachedPrefixes = 4096;
constexpr std::size_t kMaxKeptAnswers = 4096;  // per address, trimmed between traces

AsAnswer FoundAnswer(const OriginRecord& origin, const std::string& name) {
  AsAnswer answer;
  answer.kind = AsAnswer::Kind::Found;
  answer.asns = origin.asns;
  answer.prefix = origin.prefix.text;
  answer.country = origin.country;
  answer.registry = origin.registry;
  answer.name = name;
  return answer;
}

bool SameNetwork(const Address& a, const Address& b) {
  if (a.family != b.family) return false;
  const std::size_t bytes = a.family == AF_INET ? 3 : 8;  // a /24 or a /64
  return std::equal(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(bytes), b.bytes.begin());
}

// The most specific well-formed origin record that holds the address.
std::optional<OriginRecord> BestOrigin(const std::vector<std::string>& records, const Address& address) {
  std::optional<OriginRecord> best;
  for (const std::string& text : records) {
    std::optional<OriginRecord> record = ParseOriginRecord(text);
    // With a /16 and a /24 that both hold the address, the /24 wins; between equal lengths the
    // first stays.
    if (record && record->prefix.Contains(address) && (!best || record->prefix.length > best->prefix.length))
      best = std::move(record);
  }
  return best;
}

}  // namespace

AsCache::AsCache(std::string zone, std::chrono::milliseconds timeout, Asker ask)
    : zone_(std::move(zone)), timeout_(timeout), public_(IsPublicZone(zone_)), ask_(std::move(ask)) {}

// True means the answer is there and onDone is still the caller's to use. False means onDone was
// taken over and left empty. An address already under way gains a notifier but no second question.
bool AsCache::Start(const std::string& address, Notifier& onDone) {
  auto [it, added] = entries_.try_emplace(address);
  Entry& entry = it->second;
  // Known already: answered at once, by the caller.
  if (!added && entry.done) return true;
  if (onDone) entry.notifiers.push_back(std::move(onDone));
  if (added) {
    // Tells this entry from an earlier one for the same address, so a late reply cannot finish the
    // wrong one.
    entry.serial = ++serials_;
    entry.deadline = Clock::now() + timeout_;
    fresh_.push_back(address);
  }
  onDone = nullptr;
  return false;
}

std::optional<AsAnswer> AsCache::Answer(const std::string& address) const {
  auto it = entries_.find(address);
  if (it == entries_.end() || !it->second.done) return std::nullopt;
  return it->second.answer;
}

void AsCache::NextTrace() {
  // Decided once before erasing: above the limit every finished entry goes, not just the surplus.
  // Unfinished ones stay, as their notifiers are still owed a call.
  const bool trim = entries_.size() > kMaxKeptAnswers;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.done && (trim || it->second.retry))
      it = entries_.erase(it);
    else
      ++it;
  }
}

void AsCache::BeginAdded() {
  std::vector<std::string> fresh;
  fresh.swap(fresh_);
  for (const std::string& key : fresh) Begin(key);
}

// The first result stands and later ones are ignored. With retry set, NextTrace() drops the entry
// so that the address is asked again.
void AsCache::Finish(Entry& entry, AsAnswer answer, bool retry) {
  if (entry.done) return;
  entry.done = true;
  entry.retry = retry;
  entry.answer = std::move(answer);
  for (Notifier& notifier : entry.notifiers) due_.push_back(std::move(notifier));
  entry.notifiers.clear();
}

AsCache::Entry* AsCache::Find(const Ref& ref) {
  auto it = entries_.find(ref.key);
  return it == entries_.end() || it->second.serial != ref.serial ? nullptr : &it->second;
}

auto AsCache::CachedFor(const Address& address) const -> const CachedOrigin* {
  const CachedOrigin* best = nullptr;
  for (const CachedOrigin& cached : prefixes_)
    if (cached.prefix.Contains(address) && (!best || cached.prefix.length > best->prefix.length)) best = &cached;
  return best;
}

void AsCache::Ask(const std::string& name, std::shared_ptr<Query> query) {
  ++questions_;
  // The captured pointer keeps the query alive until its reply; openOrigins_ and openNames_ hold
  // only plain pointers to it. The cache itself must outlive its open questions.
  ask_(name, [this, query](const TxtReply& reply) {
    if (query->name)
      NameAnswered(*query, reply);
    else
      OriginAnswered(*query, reply);
  });
}

void AsCache::Begin(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.done) return;
  Entry* entry = &it->second;
  const Ref ref{key, entry->serial};
  const std::optional<Address> address = ParseAddress(key);
  // Text that is no address ends as Unknown without a retry, since asking again would not change
  // it.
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

void AsCache::AskOrigin(const Ref& ref, Entry& entry) {
  // A question about the same network that is on its way may answer this one too.
  for (Query* open : openOrigins_) {
    if (SameNetwork(open->address, entry.address)) {
      open->waiting.push_back(ref);
      // With a timeout of 4000 ms the shared question gets 1000 ms; then Expire() sends one for
      // this address alone.
      entry.sharedUntil = Clock::now() + timeout_ / 4;
      return;
    }
  }
  AskOwnOrigin(ref, entry);
}

void AsCache::AskOwnOrigin(const Ref& ref, Entry& entry) {
  entry.sharedUntil.reset();
  auto query = std::make_shared<Query>(Query{false, entry.address, 0, {ref}});
  // Listed before asking, because the reply may come while Ask() is still running.
  openOrigins_.push_back(query.get());
  Ask(OriginQueryName(entry.address, zone_), std::move(query));
}

void AsCache::TakeOrigin(const Ref& ref, Entry& entry, const OriginRecord& origin) {
  // Kept on the entry so that Expire() can show the AS number when only the name is late. The
  // record must hold at least one AS number.
  entry.origin = origin;
  const std::uint32_t asn = origin.asns.front();
  if (auto it = names_.find(asn); it != names_.end()) return Finish(entry, FoundAnswer(origin, it->second), false);
  if (auto it = openNames_.find(asn); it != openNames_.end()) {
    it->second->waiting.push_back(ref);
    return;
  }
  auto query = std::make_shared<Query>(Query{true, {}, asn, {ref}});
  openNames_[asn] = query.get();
  Ask(AsNameQueryName(asn, zone_), std::move(query));
}

void AsCache::OriginAnswered(Query& query, const TxtReply& reply) {
  // The query is freed after its reply, so its plain pointer has to leave the list first.
  std::erase(openOrigins_, &query);
  const std::optional<OriginRecord> origin = BestOrigin(reply.records, query.address);
  const bool retry = !reply.answered;  // no answer at all; else an answer, if a useless one
  if (origin) {
    prefixes_.push_back({origin->prefix, *origin});
    // New prefixes go in at the back, so the oldest one is dropped.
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
      // Entry 0 is the address the question was asked for, so without a usable origin its look-up
      // ends here.
      Finish(*entry, {}, retry);
    } else if (entry->sharedUntil) {
      // It shared the question only by its network; it needs its own.
      AskOwnOrigin(ref, *entry);
    }
  }
}

void AsCache::NameAnswered(Query& query, const TxtReply& reply) {
  openNames_.erase(query.asn);
  std::string name;
  const bool known = reply.answered;
  for (const std::string& text : reply.records) {
    const std::optional<AsNameRecord> record = ParseAsNameRecord(text);
    // A record about another AS is passed over; if none matches, the name stays empty.
    if (record && record->asn == query.asn) {
      name = record->name;
      break;
    }
  }
  // A name that no answer gave stays unknown for the program's life; one
  // whose question went unanswered is asked again next time.
  if (known) names_[query.asn] = name;
  for (const Ref& ref : query.waiting) {
    Entry* entry = Find(ref);
    // An unanswered name question still shows the AS number, but marks the entry for retry.
    if (entry && !entry->done && entry->origin) Finish(*entry, FoundAnswer(*entry->origin, name), !known);
  }
}

void AsCache::Expire(Clock::time_point now) {
  for (auto& [key, entry] : entries_) {
    if (!entry.done && !entry.origin && entry.sharedUntil && *entry.sharedUntil <= now)
      AskOwnOrigin({key, entry.serial}, entry);
    // Finish() changes no keys and erases nothing, so the walk over entries_ can go on.
    if (entry.done || entry.deadline > now) continue;
    // The origin came in time and only the name did not: show the AS.
    if (entry.origin)
      Finish(entry, FoundAnswer(*entry.origin, ""), true);
    else
      Finish(entry, {}, true);
  }
}

// The plain pointers are dropped because cancelling the questions frees the queries behind them.
// Waiting callers still get their notifiers, with an Unknown answer marked for retry.
void AsCache::CancelAll() {
  fresh_.clear();
  openOrigins_.clear();
  openNames_.clear();
  for (auto& [key, entry] : entries_) Finish(entry, {}, true);
}

std::optional<AsCache::Clock::time_point> AsCache::NearestDeadline() const {
  std::optional<Clock::time_point> nearest;
  for (const auto& [key, entry] : entries_) {
    if (entry.done) continue;
    if (!nearest || entry.deadline < *nearest) nearest = entry.deadline;
    if (entry.sharedUntil && *entry.sharedUntil < *nearest) nearest = entry.sharedUntil;
  }
  return nearest;
}

// Emptying the list as it is handed over means each notifier is given out once.
std::vector<AsCache::Notifier> AsCache::TakeDue() {
  std::vector<Notifier> due;
  due.swap(due_);
  return due;
}

}  // namespace asinfo
