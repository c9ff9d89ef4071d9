// What one trace is asked to do, read once when it starts: the run never asks
// its front end again, and the reports describe the run from the same value.
#pragma once

#include <sys/socket.h>

#include <string>

#include "probe/ProbeKind.h"

namespace asinfo {
class AsLookup;
}

namespace trace {

inline constexpr int kRoundsUntilCancelled = -1;

// The flows a trace's echo requests travel on, which routers that balance
// load per flow hash: One, the path of a single flow (each hop reports that
// path's router); All, each query of a hop on a flow of its own (the same
// series at every hop), so that a hop behind such a router reports every
// router that answered.
enum class Flows { One, All };

struct Settings {
  std::string host;      // the host text as typed, blanks included
  int hops = 30;         // 1..255
  int queries = 10;      // 1..100
  int timeout = 3000;    // 0..9999 ms per request
  int wait = 250;        // 0..10000 ms after each request
  bool resolve = false;  // look up the host name of every hop that answered
  // 0: one batch of `queries` requests per hop, reported in hop order. Else a
  // run in rounds: every hop sends one request per round, `wait` ms apart,
  // `rounds` rounds (kRoundsUntilCancelled: until cancelled); `queries` is
  // then unused.
  int rounds = 0;
  // The family the host text may resolve to: AF_UNSPEC (IPv4, or IPv6 for an
  // IPv6 address and a name without IPv4 address), AF_INET or AF_INET6.
  int family = AF_UNSPEC;
  // Who runs each hop's network, or none. The look-up belongs to the front end
  // (it keeps what it learned between runs) and must outlive the run; asZone
  // is the zone it asks, as the reports name it (empty without look-up).
  asinfo::AsLookup* owners = nullptr;
  std::string asZone;
  Flows flows = Flows::One;
  // What the hops are probed with: ICMP echo requests (as ever), or UDP
  // datagrams or TCP connection requests to one port, which go where a
  // firewall drops echo requests. Without privileges each such probe leaves
  // from a source port of its own, and so travels on a flow of its own:
  // Flows::One cannot hold for them (ProbeKeepsFlow).
  ProbeKind probe;
};

// Whether the run's probes keep the one flow of Flows::One: echo requests do;
// UDP and TCP probes, each from a socket and source port of its own, do not.
inline bool ProbeKeepsFlow(const ProbeKind& probe) { return probe.IsEcho(); }

}  // namespace trace
