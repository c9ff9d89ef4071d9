// What a run learned, for the front ends and the reports: the destination,
// one report per reported hop, and how the run ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "owners/AsLookup.h"
#include "trace/rounds/RoundsView.h"

namespace trace {

// One router that answered at a hop, with the statistics of its answers.
struct Responder {
  std::string address, name;
  std::uint16_t received = 0;
  std::uint32_t minTime = 0, maxTime = 0, avgTime = 0;
  std::optional<asinfo::AsAnswer> as;
};

struct HopReport {
  int Hop = 0;
  int Round = 1;  // the round that made this report; a one-shot run has one
  std::uint16_t Sent = 0, Received = 0, Lost = 0;
  std::uint32_t MinTime = 0, MaxTime = 0, AvgTime = 0;
  // HopMessage: for a hop without answers what its line shows after the
  // times, the reason it could not be probed included.
  std::string HopIP, HopName, HopMessage;
  // The hop could not be probed for a reason of this machine (no echo
  // client, say); HopMessage then says why.
  bool Failed = false;
  // How a TCP probe's destination answered at this hop: its SYN-ACK (the
  // port is open) or its RST (closed); None for every other answer.
  enum class Port { None, Open, Closed };
  Port PortAnswer = Port::None;
  // Who runs the hop's network, when the run asked and the hop answered.
  std::optional<asinfo::AsAnswer> As;
  // Every router that answered, in the order first heard (HopIP, the last
  // to answer, is one of them); empty without answers. At most 16.
  std::vector<Responder> Responders;
};

// What a run in rounds learned: the view of every hop's statistics with its
// recent samples, the host names found, who runs each address (when the run
// asked, for those whose look-up has ended), and for each hop (index hop - 1)
// what its latest lost request said.
struct RoundsReport {
  rounds::RunView view;
  std::vector<std::pair<std::string, std::string>> names;  // address, host name
  std::vector<std::pair<std::string, asinfo::AsAnswer>> owners;  // address, its owner
  std::vector<std::string> messages;
  std::uint64_t roundsDone = 0;  // the rounds every reported hop finished
};

enum class Outcome { Completed, Cancelled, Failed };

struct Summary {
  bool Resolved = false;
  std::string HostName, HostIP;
  std::vector<HopReport> Hops;
  bool ReachedDestination = false;
  bool Completed = false;  // the run went to its end (destination or last hop)
  bool Failed = false;     // echo client not created, or the run failed
  std::string ErrorText;
  // A run in rounds only; its Hops then sum the rounds up per hop.
  std::optional<RoundsReport> Rounds;
};

}  // namespace trace
