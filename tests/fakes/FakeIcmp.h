// A scripted ICMP helper for tests: the same entry points as the real helper
// (its cancel, flow settings and prober included), answering from a script
// instead of the network. Tests link to it and
// point the echo client's module file name at it (FakeModulePath()), so the
// loaded module and the controls below share one state. A second module
// (SplitModulePath()) offers the split request as well (start, descriptor,
// take; IPv4 only, as the blocking side), from that same state: a split
// request takes its outcome at the start, is ready delayMs later (a held one
// only delayMs after the release), ready at once as aborted after a cancel,
// and its descriptor turns readable when it is ready.
//
// Both modules have the prober (IPv4 only), which the rounds loop sends
// through: each request sent takes its outcome at the send. A reply comes
// delayMs after the send (a held one delayMs after the release) and says it
// arrived rtt ms (and rttMicros us) after the send, whenever it is ready: so
// a reply may come late (rtt beyond the caller's timeout), out of order, or
// long after the time it tells. A failure with a delay is silence (nothing
// comes); without one the send itself fails with its error. With
// forgeNextFrom, a stranger answers the next sequence number too, at the time
// of this send: that answer is ready when the request of that sequence has
// gone out, and says it arrived before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fakes/FakeNames.h"

namespace fakeicmp {

struct Outcome {
  std::uint32_t delayMs = 0;  // time the request takes before it answers
  bool hold = false;          // wait until ReleaseHeld() (then delayMs) before answering
  bool reply = true;          // true: one reply record; false: 0 with `error`
  std::uint32_t address = 0;  // network byte order
  std::uint32_t rtt = 0;
  std::uint32_t status = 0;
  std::uint32_t error = 11010;
  std::uint32_t rttMicros = 0;  // a prober's reply: added to rtt
  // A prober's request: a stranger at this address (network order; 0: none)
  // answers the next sequence number early.
  std::uint32_t forgeNextFrom = 0;
};

// Outcomes in short form. `from` is a dotted address.
// One reply record from `from`, after `rtt` ms, with this status.
inline Outcome Reply(const std::string& from, std::uint32_t rtt, std::uint32_t status = 0) {
  Outcome outcome;
  outcome.reply = true;
  outcome.address = fakenames::AddressOf(from);
  outcome.rtt = rtt;
  outcome.status = status;
  return outcome;
}
// No reply record; `error` is left as the thread's last error.
inline Outcome Failure(std::uint32_t error) {
  Outcome outcome;
  outcome.reply = false;
  outcome.error = error;
  return outcome;
}
// The same outcome, held until ReleaseHeld().
inline Outcome Held(Outcome outcome) {
  outcome.hold = true;
  return outcome;
}

// Forgets every script, default, failure mode, held request and counter.
void Reset();
// Requests sent with this TTL take these outcomes in order; once the list is
// used up, the last outcome repeats.
void SetScript(std::uint8_t ttl, std::vector<Outcome> outcomes);
// Outcome for TTLs without a script (default: fail with 11010 at once).
void SetDefault(Outcome outcome);
// IcmpCreateFile returns INVALID_HANDLE_VALUE while set, with IP_NO_RESOURCES
// as the thread's last error.
void FailCreate(bool fail);
// The first `count` handles open (since Reset); every later one fails as with
// FailCreate. Negative: none fails.
void FailCreatesAfter(int count);
// Lets every held request (and those held later, until Reset) go on.
void ReleaseHeld();
// While set, IcmpCancelHandle succeeds but ends nothing, as if the helper had
// no cancel: a held request then waits for ReleaseHeld.
void IgnoreCancel(bool ignore);
// Called inside IcmpCloseHandle of every open handle, on the closing thread,
// before the handle is gone (null: nothing). It must not call back into the
// fake.
void SetCloseObserver(void (*observer)());

struct Counters {
  int created = 0;   // handles opened
  int closed = 0;    // handles closed
  int sent = 0;      // IcmpSendEcho, IcmpStartEcho and IcmpProberSend calls
  // IcmpSendEcho calls not yet returned, split requests not yet ended,
  // prober replies not yet taken
  int inFlight = 0;
  int held = 0;      // requests waiting in a hold (blocking or split)
  int cancels = 0;   // IcmpCancelHandle calls on open handles
  int aborted = 0;   // requests that a cancel ended or refused
  int senderThreads = 0;  // distinct threads that sent or started a request
  int probers = 0;        // probers opened (not counted in created)
  int probersOpen = 0;    // probers open now
};
Counters GetCounters();
// The TTL and size fields of the last request, for checks of what was sent
// (a split request has no reply size nor timeout: both 0).
struct LastRequest {
  std::uint32_t destination = 0;
  std::uint8_t ttl = 0;
  std::uint16_t size = 0;
  std::uint32_t replySize = 0;
  std::uint32_t timeout = 0;
  bool payloadAllX = false;
  std::uint8_t tos = 0;    // the option record's other fields
  std::uint8_t flags = 0;
  std::uint8_t optionsSize = 0;
};
LastRequest GetLastRequest();
// The flow value (IcmpSetFlow; 0 for none) that each request sent with this
// TTL travelled on, in the order sent.
std::vector<std::uint32_t> FlowsSent(std::uint8_t ttl);
// Whether each request sent with this TTL kept its handle's identifier on its
// flow (IcmpKeepFlowIdentifier), in the order sent.
std::vector<bool> KeptSent(std::uint8_t ttl);

// Paths of the built fake modules: the scripted one, one that lacks the
// IcmpSendEcho entry point, and the scripted one with the split request.
std::string FakeModulePath();
std::string MissingEntryModulePath();
std::string SplitModulePath();

}  // namespace fakeicmp
