// Who runs an address: its origin AS, prefix, country, registry and AS name,
// asked of an IP-to-AS name service in DNS TXT records through c-ares.
//
// The look-ups run on a thread of the unit's own, all at once, each ending
// with its own deadline (an answer that has not come by then makes it end as
// unknown). What was learned stays for the object's life: an answer per
// address, the origin per prefix (so one network's routers cost one question)
// and the name per AS number. Addresses of ranges that no public AS
// originates are never sent to the public zone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "owners/AsAnswer.h"
#include "owners/AsQueryNames.h"

namespace asinfo {

class AsLookup {
 public:
  struct Settings {
    std::string zone = kPublicZone;
    // "ADDRESS", "ADDRESS:PORT" or "[IPV6]:PORT"; empty for the system's resolvers.
    std::string server;
    std::chrono::milliseconds timeout{2000};
  };
  using Notifier = std::function<void()>;

  // Raises std::invalid_argument for a zone or server that cannot be used,
  // std::runtime_error when c-ares or the thread cannot be set up.
  explicit AsLookup(Settings settings);
  // Ends every running look-up and the thread; no notifier is called any more.
  ~AsLookup();

  AsLookup(const AsLookup&) = delete;
  AsLookup& operator=(const AsLookup&) = delete;

  // Any thread. Starts the look-up of an address text unless it has started
  // before. `onDone` is called once it has ended: on the unit's thread, or at
  // once on the caller's when it had ended already. It must not call back.
  void Start(const std::string& address, Notifier onDone = {});
  // Any thread: the answer, once the look-up of that address has ended. When
  // it returns one, every notifier of that look-up has returned too (so what
  // a notifier wakes may go away then). Not from a notifier.
  std::optional<AsAnswer> Answer(const std::string& address) const;
  // Any thread: ends every running look-up now, as unknown.
  void Cancel();
  // A new trace begins: addresses whose look-up found no answer in time are
  // asked again when started. Call it while no one waits for an answer.
  void NextTrace();

  const Settings& GetSettings() const { return settings_; }
  // Questions sent so far, origins and names together.
  int QuestionsAsked() const;

 private:
  class Engine;
  Settings settings_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace asinfo
