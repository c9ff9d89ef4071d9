// What the look-ups of one AsLookup know and which questions they wait for:
// an entry per address, the origin per prefix (so one network's routers cost
// one question), the name per AS number, and the rules by which an address
// shares a question about its neighbour's network. Single-threaded: its owner
// calls it with its own lock held, and hands it the answers to the questions
// it asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "owners/AresChannel.h"
#include "owners/AsAnswer.h"
#include "owners/AsRecord.h"

namespace asinfo {

class AsCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Notifier = std::function<void()>;
  // Sends a TXT question; the handler takes its answer.
  using Asker = std::function<void(const std::string& name, ReplyHandler onReply)>;

  // `zone` is asked about every address, within `timeout` each.
  AsCache(std::string zone, std::chrono::milliseconds timeout, Asker ask);

  // Adds the look-up of an address unless it was added before, with its
  // notifier. True when it has ended already: `onDone` is left to the caller.
  bool Start(const std::string& address, Notifier& onDone);
  // The answer, once the look-up of that address has ended.
  std::optional<AsAnswer> Answer(const std::string& address) const;
  // Forgets the look-ups that ended without an answer in time (all ended
  // ones when too many are kept), so that they are asked again.
  void NextTrace();
  int QuestionsAsked() const { return questions_; }

  // Whether look-ups were added since BeginAdded.
  bool HasAdded() const { return !fresh_.empty(); }
  // Begins the look-ups added since the last call: from what is known, or
  // with a question.
  void BeginAdded();
  // Ends as unknown every running look-up and forgets those not yet begun;
  // the caller drops the open questions first.
  void CancelAll();
  // Ends the look-ups whose deadline has passed, and gives a question of its
  // own to one whose share in another's has run out.
  void Expire(Clock::time_point now);
  // The nearest deadline of a running look-up or of a share.
  std::optional<Clock::time_point> NearestDeadline() const;
  // The notifiers of the look-ups that have ended since the last call.
  std::vector<Notifier> TakeDue();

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
  // An entry that an open question is to answer. The question may outlive it:
  // an entry that ended by its deadline can be dropped and started anew.
  struct Ref {
    std::string key;
    std::uint64_t serial;
  };
  // What an open question is for.
  struct Query {
    bool name;                 // an AS name, else an origin
    Address address;           // origin: the address asked about
    std::uint32_t asn{};       // name: the AS asked about
    std::vector<Ref> waiting;  // entries that take its answer
  };
  struct CachedOrigin {
    Prefix prefix;
    OriginRecord record;
  };

  void Finish(Entry& entry, AsAnswer answer, bool retry);
  Entry* Find(const Ref& ref);
  const CachedOrigin* CachedFor(const Address& address) const;
  void Ask(const std::string& name, std::shared_ptr<Query> query);
  void Begin(const std::string& key);
  void AskOrigin(const Ref& ref, Entry& entry);
  void AskOwnOrigin(const Ref& ref, Entry& entry);
  void TakeOrigin(const Ref& ref, Entry& entry, const OriginRecord& origin);
  void OriginAnswered(Query& query, const TxtReply& reply);
  void NameAnswered(Query& query, const TxtReply& reply);

  const std::string zone_;
  const std::chrono::milliseconds timeout_;
  const bool public_;
  const Asker ask_;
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

}  // namespace asinfo
