// The texts of a run as both front ends show them: every line of the results,
// a hop line with its owner, and the facts the chart's tooltip shows of a hop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "trace/TraceEvents.h"

namespace trace {

std::string NoEchoClientLine(const std::string& message);
std::string NotResolvedLine(const std::string& hostText);
// "正在追踪路由到 ..." and "超过最大值 N 次转发"; for a trace with UDP or TCP
// probes the first ends in the protocol and port, " (TCP 端口 80)".
std::vector<std::string> HeaderLines(const Destination& destination);
// What a trace probes with, as its header and its reports say it: "TCP 端口 80",
// "UDP 端口 33434", "ICMP".
std::string ProbeText(const ProbeKind& probe);
// The hop number in at least 3 places and the three times in at least 4,
// filled with blanks on the left, then the address and a visible name (or
// the message of a hop without answers), then who runs the hop, if asked;
// where other addresses answered too, " 另有 " and each of them with its
// visible name, in the order first heard, joined by "、".
std::string HopLine(const HopReport& hop);
// What a hop line says after the address of a TCP probe's destination:
// " 端口已开放" (it answered with a SYN-ACK), " 端口已关闭" (a RST), else nothing.
std::string PortAnswerText(HopReport::Port port);
std::string ClosingLine();
std::string ErrorLine(const std::string& message);

// True when the text still holds something once every leading and trailing
// character with a code from 0 to 32 is removed.
bool HasVisibleText(const std::string& text);

// What the chart's tooltip tells of a hop; empty texts are not shown.
// answers: how many of the hop's requests were answered, "应答 7/10".
// responders: where more than one address answered, one text for each, in
// the order first heard: "10.0.3.2 (r3.lab) 已接收=5 最小=1 ms 最大=3 ms 平均=2 ms".
struct HopFacts {
  std::string address, name, message, owner, answers;
  std::vector<std::string> responders;
};
HopFacts FactsOf(const HopReport& hop);

// The lines of runs as they are shown, made from the run's events: what a
// front end puts in its results list (and the text report prints).
class Transcript : public TraceEvents {
 public:
  using Show = std::function<void(const std::string&)>;
  // `show` gets each line as it is made; it may throw, and the run then
  // fails as it does for any failure of its front end.
  explicit Transcript(Show show) : show_(std::move(show)) {}

  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

  void Resolved(const Destination& destination) override;
  void NotResolved(const std::string& hostText) override;
  void HopDone(const HopReport& hop) override;
  void Ended(const RunEnd& end) override;

 private:
  void Line(const std::string& text);

  Show show_;
  std::vector<std::string> lines_;
};

}  // namespace trace
