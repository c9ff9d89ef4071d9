#include "trace/RunText.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "platform/DisplayText.h"
#include "platform/UserText.h"

namespace trace {

std::string NoEchoClientLine(const std::string& message) {
  return platform::Filled(platform::UserText("RunText", "错误创建 Ping(\"%1)"), {message});
}

std::string NotResolvedLine(const std::string& hostText) {
  return platform::Filled(platform::UserText("RunText", "无法解析地址 %1"), {hostText});
}

std::string ProbeText(const ProbeKind& probe) {
  switch (probe.protocol) {
    case ProbeProtocol::Tcp:
      return platform::Filled(platform::UserText("RunText", "TCP 端口 %1"), {std::to_string(probe.Port())});
    case ProbeProtocol::Udp:
      return platform::Filled(platform::UserText("RunText", "UDP 端口 %1"), {std::to_string(probe.Port())});
    case ProbeProtocol::Echo:
      break;
  }
  return "ICMP";
}

std::vector<std::string> HeaderLines(const Destination& destination) {
  const std::string target = destination.hostName != destination.hostIP
                                 ? platform::HostNameText(destination.hostName) + " [" + destination.hostIP + "]"
                                 : destination.hostIP;
  const std::string probed = destination.probe.IsEcho() ? std::string() : " (" + ProbeText(destination.probe) + ")";
  return {platform::Filled(platform::UserText("RunText", "正在追踪路由到 %1"), {target + probed}),
          platform::Filled(platform::UserText("RunText", "超过最大值 %1 次转发"), {std::to_string(destination.hops)})};
}

bool HasVisibleText(const std::string& text) {
  // The cast matters where char is signed: bytes of UTF-8 text from 128 up would be negative there
  // and count as blanks.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 32; });
}

namespace {

// An address with its visible name in brackets after it, as a hop line has them.
std::string AddressWithName(const std::string& address, const std::string& hostName) {
  // Visibility is tested on the converted text, the one shown, so a blank name leaves no empty
  // brackets.
  const std::string name = platform::HostNameText(hostName);
  return HasVisibleText(name) ? address + " (" + name + ")" : address;
}

// " 另有 A (a)、B": every responder but the hop's own address; empty when
// that address alone answered.
std::string OtherResponders(const HopReport& hop) {
  std::string others;
  for (const Responder& responder : hop.Responders) {
    if (responder.address == hop.HopIP) continue;
    //: Before the other addresses that answered a hop (keep the blank at each end), and between two of them.
    others += others.empty() ? platform::UserText("RunText", " 另有 ") : platform::UserText("RunText", "、");
    others += AddressWithName(responder.address, responder.name);
  }
  return others;
}

// "最小=   3 ms": a word of the line, the sign = and the figure filled with
// blanks on the left to at least `width` places.
std::string Figure(const char* word, std::uint32_t value, int width, const char* unit) {
  char figure[32];
  std::snprintf(figure, sizeof figure, "=%*" PRIu32 "%s", width, value, unit);
  return platform::UserText("RunText", word) + figure;
}

// The three times of a hop line or a responder's facts, each with its word.
std::string Times(std::uint32_t minTime, std::uint32_t maxTime, std::uint32_t avgTime, int width) {
  //: The smallest, largest and average time of a hop line, each before "=": short words keep the lines in columns.
  return Figure(HALVORO_TEXT("RunText", "最小"), minTime, width, " ms ") +
         Figure(HALVORO_TEXT("RunText", "最大"), maxTime, width, " ms ") +
         Figure(HALVORO_TEXT("RunText", "平均"), avgTime, width, " ms");
}

std::string ResponderFacts(const Responder& responder) {
  return AddressWithName(responder.address, responder.name) + " " +
         Figure(HALVORO_TEXT("RunText", "已接收"), static_cast<std::uint32_t>(responder.received), 0, " ") +
         Times(responder.minTime, responder.maxTime, responder.avgTime, 0);
}

}  // namespace

std::string PortAnswerText(HopReport::Port port) {
  switch (port) {
    case HopReport::Port::Open:
      return platform::UserText("RunText", " 端口已开放");
    case HopReport::Port::Closed:
      return platform::UserText("RunText", " 端口已关闭");
    case HopReport::Port::None:
      break;
  }
  return {};
}

// The times are unsigned 32-bit counts and are written as such, so a huge one
// never reads negative.
std::string HopLine(const HopReport& hop) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d ", hop.Hop);
  std::string line = number + Times(hop.MinTime, hop.MaxTime, hop.AvgTime, 4) + " ";
  if (hop.Received == 0) return line + hop.HopMessage;
  line += AddressWithName(hop.HopIP, hop.HopName);
  line += PortAnswerText(hop.PortAnswer);
  if (hop.As) line += asinfo::HopSuffix(*hop.As);
  return line + OtherResponders(hop);
}

std::string ClosingLine() { return platform::UserText("RunText", "追踪已完成。"); }

std::string ErrorLine(const std::string& message) {
  return platform::Filled(platform::UserText("RunText", "发生错误 (%1)"), {message});
}

HopFacts FactsOf(const HopReport& hop) {
  HopFacts facts;
  if (hop.Sent > 0) facts.answers = platform::Filled(platform::UserText("RunText", "应答 %1/%2"),
                                     {std::to_string(hop.Received), std::to_string(hop.Sent)});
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
  // Shown before stored: if show_ throws, the line is not kept in lines_.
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
