#include "report/ReportReader.h"

#include "report/DocumentMembers.h"
#include "report/RoundsReader.h"
#include "trace/RunText.h"

namespace report {

namespace {

using namespace document;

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
  if (Has(item, "port")) {
    const std::string port = Text(item, "port");
    if (port != "open" && port != "closed") throw Damaged("\"port\" 无效");
    hop.PortAnswer = port == "open" ? trace::HopReport::Port::Open : trace::HopReport::Port::Closed;
  }
  if (owners) hop.As = OwnerOf(item);
  hop.Responders = RespondersOf(item);
  return hop;
}

void ReadHops(const json& document, const RunDescription& run, Summary& summary) {
  const json& hops = Member(document, "hops");
  if (!hops.is_array()) throw Damaged("\"hops\" 不是数组");
  if (hops.size() > static_cast<std::size_t>(run.hops)) throw Damaged("\"hops\" 多于转发次数");
  int previous = 0;
  for (const json& item : hops) {
    summary.Hops.push_back(HopOf(item, !run.asZone.empty()));
    if (summary.Hops.back().Hop != previous + 1) throw Damaged("\"hop\" 不按顺序");
    previous = summary.Hops.back().Hop;
  }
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
  if (flows != "one" && flows != "all" && flows != "per_probe") throw Damaged("\"flows\" 无效");
  run.flows = flows == "all" ? trace::Flows::All : trace::Flows::One;
  // Documents from before UDP and TCP probes probed with echo requests.
  const std::string protocol = Has(settings, "protocol") ? Text(settings, "protocol") : "icmp";
  const std::optional<ProbeProtocol> probed = ProtocolOfName(protocol);
  if (!probed) throw Damaged("\"protocol\" 无效");
  run.probe.protocol = *probed;
  if (!run.probe.IsEcho()) run.probe.port = Whole<std::uint16_t>(settings, "port", 1, 65535);
  run.start = Time(document, "start", false);
  run.cancelled = Flag(document, "cancelled");

  summary.Resolved = Flag(document, "resolved");
  if (summary.Resolved) {
    summary.HostName = Text(document, "name");
    summary.HostIP = Text(document, "address");
  }
  if (IsRoundsDocument(document))
    ReadRounds(document, run, summary);
  else
    ReadHops(document, run, summary);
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
  transcript.Resolved({run.host, summary.HostName, summary.HostIP, run.hops, run.probe});
  for (const trace::HopReport& hop : summary.Hops) transcript.HopDone(hop);
  if (summary.Failed)
    transcript.Ended({trace::Outcome::Failed, trace::RunEnd::Cause::Error, summary.ErrorText});
  else
    transcript.Ended({summary.Completed ? trace::Outcome::Completed : trace::Outcome::Cancelled,
                      trace::RunEnd::Cause::None, {}});
  return transcript.Lines();
}

std::string OpenedHeaderLine(const RunDescription& run) {
  // A run in rounds sent one request per round, not the queries.
  const std::string requests = run.rounds == 0 ? "，查询 " + std::to_string(run.queries)
                               : run.rounds > 0 ? "，轮数 " + std::to_string(run.rounds)
                                                : std::string("，轮数 直到停止");
  std::string line = "报告 " + LocalDateTime(run.start) + "：转发 " + std::to_string(run.hops) + requests +
                     "，超时 " + std::to_string(run.timeout) + "，等待 " + std::to_string(run.wait);
  if (run.resolve) line += "，解析地址";
  if (!run.asZone.empty()) line += "，AS " + run.asZone;
  if (run.flows == trace::Flows::All) line += "，所有路径";
  if (!run.probe.IsEcho()) line += "，" + trace::ProbeText(run.probe);
  return line;
}

}  // namespace report
