// How a run tells its front end what happened, and what it needs of the thread
// it runs on while it waits. Every call comes on that thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "probe/ProbeKind.h"
#include "trace/Summary.h"

namespace rounds {
class RunRounds;
}

namespace trace {

struct Destination {
  std::string hostText;  // as typed
  std::string hostName, hostIP;
  int hops = 0;  // the run's hop count
  ProbeKind probe;  // what the hops are probed with
};

// One answer seen at a hop: in a one-shot run, the hop's answering router once
// the hop is done. Rounds and hops with several routers bring more of them.
struct HopAnswer {
  int hop = 0;
  int round = 1;
  const Responder* responder = nullptr;
};

struct RunEnd {
  // Why a run that did not complete ended; None for a completed or cancelled one.
  enum class Cause {
    None,
    NoEchoClient,  // the echo client could not be made; the run never started
    NotResolved,   // the destination has no address
    Error,         // a failure during the run
    Unprobed,      // hops whose worker could not probe: each hop's line says why
  };
  Outcome outcome = Outcome::Completed;
  Cause cause = Cause::None;
  std::string message;  // NoEchoClient and Error: the failure's message
};

// A run in rounds as it stands: the statistics, the host names found so far,
// the owners whose look-up has ended (when the run asks) and each hop's latest
// loss message. Read it at once: the run changes it when it next takes a turn.
// `changes` counts the turns that brought news, so a reader that saw the same
// count has nothing new to show.
struct RoundsProgress {
  const rounds::RunRounds& rounds;
  const std::map<std::string, std::string>& names;
  const std::map<std::string, asinfo::AsAnswer>& owners;
  const std::vector<std::string>& messages;  // index hop - 1
  std::uint64_t changes = 0;
};

class TraceEvents {
 public:
  virtual ~TraceEvents() = default;
  // The echo client is made; the run is active from now until Ended.
  virtual void Started() {}
  virtual void Resolved(const Destination&) {}
  virtual void NotResolved(const std::string& /*hostText*/) {}
  virtual void HopAnswered(const HopAnswer&) {}
  virtual void HopDone(const HopReport&) {}
  virtual void Ended(const RunEnd&) {}
};

// The run runs on its front end's thread and hands that thread back while it
// waits: Serve lets the front end do what is waiting and returns at once;
// ServeUntilWoken blocks until something is waiting or Wake is called (a Wake
// that came first makes it return at once). Wake: any thread.
class RunHost {
 public:
  virtual ~RunHost() = default;
  virtual void Serve() = 0;
  virtual void ServeUntilWoken() = 0;
  virtual void Wake() = 0;
};

}  // namespace trace
