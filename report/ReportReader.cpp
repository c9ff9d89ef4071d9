#include "report/ReportReader.h"

#include <ctime>
#include <limits>
#include <stdexcept>

#include "trace/RunText.h"

namespace report {

namespace {

using nlohmann::json;

// A member that is missing or of the wrong kind: the document is damaged.
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& Member(const json& object, const char* name) {
  if (!object.is_object()) throw Damaged(std::string("\"") + name + "\" 不在对象中");
  const auto found = object.find(name);
  if (found == object.end()) throw Damaged(std::string("缺少 \"") + name + "\"");
  return *found;
}

bool Has(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && !found->is_null();
}

std::string Text(const json& object, const char* name) {
  const json& value = Member(object, name);
  if (!value.is_string()) throw Damaged(std::string("\"") + name + "\" 不是文本");
  return value.get<std::string>();
}

std::string TextOrEmpty(const json& object, const char* name) { return Has(object, name) ? Text(object, name) : ""; }

bool Flag(const json& object, const char* name) {
  const json& value = Member(object, name);
  if (!value.is_boolean()) throw Damaged(std::string("\"") + name + "\" 不是 true 或 false");
  return value.get<bool>();
}

template <typename Number>
Number Whole(const json& object, const char* name, long long lowest, long long highest) {
  const json& value = Member(object, name);
  if (!value.is_number_integer()) throw Damaged(std::string("\"") + name + "\" 不是整数");
  const long long number = value.is_number_unsigned() && value.get<unsigned long long>() >
                                                             static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                               ? highest + 1
                               : value.get<long long>();
  if (number < lowest || number > highest) throw Damaged(std::string("\"") + name + "\" 超出范围");
  return static_cast<Number>(number);
}

// "2024-05-01T12:00:00Z", as Iso8601Utc writes it.
std::chrono::system_clock::time_point Utc(const std::string& text) {
  std::tm tm{};
  char zone = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &zone, &used) != 7 ||
      zone != 'Z' || static_cast<std::size_t>(used) != text.size() || tm.tm_mon < 1 || tm.tm_mon > 12 ||
      tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    throw Damaged("\"start\" 不是时间");
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

asinfo::AsAnswer::Kind KindOf(const std::string& status) {
  if (status == "found") return asinfo::AsAnswer::Kind::Found;
  if (status == "private") return asinfo::AsAnswer::Kind::Private;
  if (status == "unknown") return asinfo::AsAnswer::Kind::Unknown;
  throw Damaged("\"as_status\" 无效");
}

std::optional<asinfo::AsAnswer> OwnerOf(const json& hop) {
  if (!Has(hop, "as_status")) return std::nullopt;
  asinfo::AsAnswer owner;
  owner.kind = KindOf(Text(hop, "as_status"));
  if (Has(hop, "asns")) {
    const json& asns = Member(hop, "asns");
    if (!asns.is_array()) throw Damaged("\"asns\" 不是数组");
    for (const json& asn : asns) {
      if (!asn.is_number_unsigned() || asn.get<unsigned long long>() > 0xFFFFFFFFull) throw Damaged("\"asns\" 无效");
      owner.asns.push_back(asn.get<std::uint32_t>());
    }
  }
  owner.name = TextOrEmpty(hop, "as_name");
  owner.prefix = TextOrEmpty(hop, "prefix");
  owner.country = TextOrEmpty(hop, "country");
  return owner;
}

std::vector<trace::Responder> RespondersOf(const json& hop) {
  std::vector<trace::Responder> responders;
  if (!Has(hop, "responders")) return responders;
  const json& list = Member(hop, "responders");
  if (!list.is_array()) throw Damaged("\"responders\" 不是数组");
  for (const json& item : list) {
    trace::Responder responder;
    responder.address = Text(item, "address");
    responder.name = TextOrEmpty(item, "name");
    if (Has(item, "received")) responder.received = Whole<std::uint16_t>(item, "received", 0, 0xFFFF);
    if (Has(item, "min")) responder.minTime = Whole<std::uint32_t>(item, "min", 0, 0xFFFFFFFFll);
    if (Has(item, "max")) responder.maxTime = Whole<std::uint32_t>(item, "max", 0, 0xFFFFFFFFll);
    if (Has(item, "avg")) responder.avgTime = Whole<std::uint32_t>(item, "avg", 0, 0xFFFFFFFFll);
    responders.push_back(std::move(responder));
  }
  return responders;
}

trace::HopReport HopOf(const json& item, bool owners) {
  if (!item.is_object()) throw Damaged("\"hops\" 中有非对象");
  trace::HopReport hop;
  hop.Hop = Whole<int>(item, "hop", 1, 255);
  hop.Sent = Whole<std::uint16_t>(item, "sent", 0, 0xFFFF);
  hop.Received = Whole<std::uint16_t>(item, "received", 0, hop.Sent);
  hop.Lost = Whole<std::uint16_t>(item, "lost", 0, 0xFFFF);
  hop.MinTime = Whole<std::uint32_t>(item, "min", 0, 0xFFFFFFFFll);
  hop.MaxTime = Whole<std::uint32_t>(item, "max", 0, 0xFFFFFFFFll);
  hop.AvgTime = Whole<std::uint32_t>(item, "avg", 0, 0xFFFFFFFFll);
  hop.HopIP = Text(item, "address");
  hop.HopName = Text(item, "name");
  hop.HopMessage = Text(item, "message");
  if (owners) hop.As = OwnerOf(item);
  hop.Responders = RespondersOf(item);
  return hop;
}

OpenedReport ReportOf(const json& document) {
  OpenedReport opened;
  RunDescription& run = opened.run;
  Summary& summary = opened.summary;
  run.host = Text(document, "host");
  const json& settings = Member(document, "settings");
  run.hops = Whole<int>(settings, "hops", 1, 255);
  run.queries = Whole<int>(settings, "queries", 1, 100);
  run.timeout = Whole<int>(settings, "timeout_ms", 0, 9999);
  run.wait = Whole<int>(settings, "wait_ms", 0, 10000);
  run.resolve = Flag(settings, "resolve_names");
  run.asZone = TextOrEmpty(settings, "as_zone");
  // Documents from before every path could be probed have one flow.
  const std::string flows = Has(settings, "flows") ? Text(settings, "flows") : "one";
  if (flows != "one" && flows != "all") throw Damaged("\"flows\" 无效");
  run.flows = flows == "all" ? trace::Flows::All : trace::Flows::One;
  run.start = Utc(Text(document, "start"));
  run.cancelled = Flag(document, "cancelled");

  summary.Resolved = Flag(document, "resolved");
  if (summary.Resolved) {
    summary.HostName = Text(document, "name");
    summary.HostIP = Text(document, "address");
  }
  const json& hops = Member(document, "hops");
  if (!hops.is_array()) throw Damaged("\"hops\" 不是数组");
  if (hops.size() > static_cast<std::size_t>(run.hops)) throw Damaged("\"hops\" 多于转发次数");
  int previous = 0;
  for (const json& item : hops) {
    summary.Hops.push_back(HopOf(item, !run.asZone.empty()));
    if (summary.Hops.back().Hop != previous + 1) throw Damaged("\"hop\" 不按顺序");
    previous = summary.Hops.back().Hop;
  }
  if (!summary.Resolved && !summary.Hops.empty()) throw Damaged("未解析的目标却有转发");
  summary.ReachedDestination = Flag(document, "reached_destination");
  summary.Completed = Flag(document, "completed");
  summary.Failed = Flag(document, "failed");
  summary.ErrorText = TextOrEmpty(document, "error");
  summary.Lines = LinesOf(run, summary);
  return opened;
}

}  // namespace

ReadResult ReadJsonReport(std::string_view bytes) {
  const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (document.is_discarded()) return {std::nullopt, "文件已损坏或不是 JSON"};
  if (!document.is_object() || !document.contains("format") || document["format"] != kJsonFormatName)
    return {std::nullopt, "这不是 Halvoro 的报告"};
  const auto version = document.find("version");
  if (version == document.end() || !version->is_number_integer() || version->get<long long>() < 1)
    return {std::nullopt, "报告已损坏 (格式版本无效)"};
  if (version->get<long long>() > kJsonFormatVersion)
    return {std::nullopt, "报告的格式版本 " + std::to_string(version->get<long long>()) +
                              " 比本程序能读的版本 " + std::to_string(kJsonFormatVersion) + " 新"};
  // A run in rounds carries its hops' statistics and samples in other members;
  // reading it back waits for the window's rounds.
  if (document.contains("rounds_done"))
    return {std::nullopt, "这是连续追踪的报告，本程序还不能打开"};
  try {
    return {ReportOf(document), {}};
  } catch (const Damaged& damaged) {
    return {std::nullopt, std::string("报告已损坏 (") + damaged.what() + ")"};
  } catch (const json::exception&) {
    return {std::nullopt, "报告已损坏"};
  }
}

std::vector<std::string> LinesOf(const RunDescription& run, const trace::Summary& summary) {
  trace::Transcript transcript([](const std::string&) {});
  if (!summary.Resolved) {
    // Nothing was probed: the echo client could not be made, the name had no
    // address, or the run was cancelled while it was looked up.
    if (summary.Failed)
      transcript.Ended({trace::Outcome::Failed, trace::RunEnd::Cause::NoEchoClient, summary.ErrorText});
    else if (!run.cancelled)
      transcript.NotResolved(run.host);
    return transcript.Lines();
  }
  transcript.Resolved({run.host, summary.HostName, summary.HostIP, run.hops});
  for (const trace::HopReport& hop : summary.Hops) transcript.HopDone(hop);
  if (summary.Failed)
    transcript.Ended({trace::Outcome::Failed, trace::RunEnd::Cause::Error, summary.ErrorText});
  else
    transcript.Ended({summary.Completed ? trace::Outcome::Completed : trace::Outcome::Cancelled,
                      trace::RunEnd::Cause::None, {}});
  return transcript.Lines();
}

std::string OpenedHeaderLine(const RunDescription& run) {
  std::string line = "报告 " + LocalDateTime(run.start) + "：转发 " + std::to_string(run.hops) + "，查询 " +
                     std::to_string(run.queries) + "，超时 " + std::to_string(run.timeout) + "，等待 " +
                     std::to_string(run.wait);
  if (run.resolve) line += "，解析地址";
  if (!run.asZone.empty()) line += "，AS " + run.asZone;
  if (run.flows == trace::Flows::All) line += "，所有路径";
  return line;
}

}  // namespace report
