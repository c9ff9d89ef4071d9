#include "trace/RunText.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "platform/DisplayText.h"

namespace trace {

std::string NoEchoClientLine(const std::string& message) { return "错误创建 Ping(\"" + message + ")"; }

std::string NotResolvedLine(const std::string& hostText) { return "无法解析地址 " + hostText; }

std::string ProbeText(const ProbeKind& probe) {
  switch (probe.protocol) {
    case ProbeProtocol::Tcp:
      return "TCP 端口 " + std::to_string(probe.Port());
    case ProbeProtocol::Udp:
      return "UDP 端口 " + std::to_string(probe.Port());
    case ProbeProtocol::Echo:
      break;
  }
  return "ICMP";
}

std::vector<std::string> HeaderLines(const Destination& destination) {
  std::string first = "正在追踪路由到 ";
  if (destination.hostName != destination.hostIP)
    first += platform::HostNameText(destination.hostName) + " [" + destination.hostIP + "]";
  else
    first += destination.hostIP;
  if (!destination.probe.IsEcho()) first += " (" + ProbeText(destination.probe) + ")";
  return {first, "超过最大值 " + std::to_string(destination.hops) + " 次转发"};
}

bool HasVisibleText(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 32; });
}

namespace {

// An address with its visible name in brackets after it, as a hop line has them.
std::string AddressWithName(const std::string& address, const std::string& hostName) {
  const std::string name = platform::HostNameText(hostName);
  return HasVisibleText(name) ? address + " (" + name + ")" : address;
}

// " 另有 A (a)、B": every responder but the hop's own address; empty when
// that address alone answered.
std::string OtherResponders(const HopReport& hop) {
  std::string others;
  for (const Responder& responder : hop.Responders) {
    if (responder.address == hop.HopIP) continue;
    others += others.empty() ? " 另有 " : "、";
    others += AddressWithName(responder.address, responder.name);
  }
  return others;
}

std::string ResponderFacts(const Responder& responder) {
  char figures[128];
  std::snprintf(figures, sizeof figures, " 已接收=%u 最小=%" PRIu32 " ms 最大=%" PRIu32 " ms 平均=%" PRIu32 " ms",
                static_cast<unsigned>(responder.received), responder.minTime, responder.maxTime, responder.avgTime);
  return AddressWithName(responder.address, responder.name) + figures;
}

}  // namespace

std::string PortAnswerText(HopReport::Port port) {
  switch (port) {
    case HopReport::Port::Open:
      return " 端口已开放";
    case HopReport::Port::Closed:
      return " 端口已关闭";
    case HopReport::Port::None:
      break;
  }
  return {};
}

// The times are unsigned 32-bit counts and are written as such, so a huge one
// never reads negative.
std::string HopLine(const HopReport& hop) {
  char head[128];
  std::snprintf(head, sizeof head, "%3d 最小=%4" PRIu32 " ms 最大=%4" PRIu32 " ms 平均=%4" PRIu32 " ms ", hop.Hop,
                hop.MinTime, hop.MaxTime, hop.AvgTime);
  std::string line = head;
  if (hop.Received == 0) return line + hop.HopMessage;
  line += AddressWithName(hop.HopIP, hop.HopName);
  line += PortAnswerText(hop.PortAnswer);
  if (hop.As) line += asinfo::HopSuffix(*hop.As);
  return line + OtherResponders(hop);
}

std::string ClosingLine() { return "追踪已完成。"; }

std::string ErrorLine(const std::string& message) { return "发生错误 (" + message + ")"; }

HopFacts FactsOf(const HopReport& hop) {
  HopFacts facts;
  if (hop.Sent > 0) facts.answers = "应答 " + std::to_string(hop.Received) + "/" + std::to_string(hop.Sent);
  if (hop.Received > 0) {
    facts.address = hop.HopIP;
    if (std::string name = platform::HostNameText(hop.HopName); HasVisibleText(name)) facts.name = std::move(name);
  } else {
    facts.message = hop.HopMessage;
  }
  if (hop.Received > 0 && hop.Responders.size() > 1)
    for (const Responder& responder : hop.Responders) facts.responders.push_back(ResponderFacts(responder));
  if (hop.As) {
    facts.owner = asinfo::HopSuffix(*hop.As).substr(1);  // without the blank that joins it to a line
    if (hop.As->kind == asinfo::AsAnswer::Kind::Found) facts.owner += " " + hop.As->prefix;
  }
  return facts;
}

void Transcript::Line(const std::string& text) {
  show_(text);
  lines_.push_back(text);
}

void Transcript::Resolved(const Destination& destination) {
  for (const std::string& line : HeaderLines(destination)) Line(line);
}

void Transcript::NotResolved(const std::string& hostText) { Line(NotResolvedLine(hostText)); }

void Transcript::HopDone(const HopReport& hop) { Line(HopLine(hop)); }

void Transcript::Ended(const RunEnd& end) {
  switch (end.cause) {
    case RunEnd::Cause::NoEchoClient:
      Line(NoEchoClientLine(end.message));
      return;
    case RunEnd::Cause::Error:
      Line(ErrorLine(end.message));
      return;
    case RunEnd::Cause::NotResolved:
      return;
    case RunEnd::Cause::Unprobed:
      // The hops' own lines say why; the report still closes as a trace does.
      Line(ClosingLine());
      return;
    case RunEnd::Cause::None:
      break;
  }
  if (end.outcome == Outcome::Completed) Line(ClosingLine());
}

}  // namespace trace
