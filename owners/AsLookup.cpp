#include "owners/AsLookup.h"

#include <mutex>
#include <stdexcept>

#include "owners/AresChannel.h"
#include "owners/AsCache.h"

namespace asinfo {

// The cache and its questions' channel, under one lock; the channel's thread
// takes the cache's turns and calls the notifiers.
class AsLookup::Engine : private AresChannel::Owner {
 public:
  explicit Engine(const Settings& settings)
      : channel_(settings.server, settings.timeout),
        cache_(settings.zone, settings.timeout,
               [this](const std::string& name, ReplyHandler onReply) { channel_.Ask(name, std::move(onReply)); }) {
    channel_.Run(*this, mutex_);
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    channel_.Wake();
    channel_.Join();
  }

  void Start(const std::string& address, Notifier onDone) {
    bool ended;
    {
      std::lock_guard lock(mutex_);
      ended = cache_.Start(address, onDone);
    }
    if (ended) {
      if (onDone) onDone();
      return;
    }
    channel_.Wake();
  }

  std::optional<AsAnswer> Answer(const std::string& address) const {
    std::optional<AsAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      answer = cache_.Answer(address);
      if (!answer) return std::nullopt;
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
    channel_.Wake();
  }

  void NextTrace() {
    std::lock_guard lock(mutex_);
    cache_.NextTrace();
  }

  int QuestionsAsked() const {
    std::lock_guard lock(mutex_);
    return cache_.QuestionsAsked();
  }

 private:
  // ---- on the channel's thread, with mutex_ held ----

  Next Turn(std::unique_lock<std::mutex>& lock) override {
    if (stopping_) return Next::Stop;
    if (cancelRequested_) {
      cancelRequested_ = false;
      channel_.CancelAll();
      cache_.CancelAll();
    }
    cache_.BeginAdded();
    cache_.Expire(AsCache::Clock::now());
    Notify(lock);
    if (stopping_ || cancelRequested_ || cache_.HasAdded()) return Next::Again;
    return Next::Wait;
  }

  std::optional<AresChannel::Clock::time_point> NearestDeadline() const override { return cache_.NearestDeadline(); }

  // Calls the notifiers of the look-ups that ended, without the lock.
  void Notify(std::unique_lock<std::mutex>& lock) {
    std::vector<Notifier> due = cache_.TakeDue();
    if (due.empty()) return;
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

  mutable std::mutex mutex_;
  // Held while notifiers run, taken after mutex_ (never the other way round).
  mutable std::mutex notifyMutex_;
  bool stopping_ = false;
  bool cancelRequested_ = false;
  AresChannel channel_;
  AsCache cache_;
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
