/*
 * Turns the bytes of a JSON report back into a run's settings and results, and renders those as
 * lines of text. The bytes pass through stages that each rely on the one before: a size limit, a
 * counting pass, the full parse, the format and version members, then the members one by one. The
 * member readers throw Damaged at the first value that breaks a rule, and ReadDocument turns that
 * into a reason, so a caller gets a whole report or a message, never half of one. Settings are
 * read before hops because they bound them, and the lines come last, from the filled structures.
 */
#include "report/ReportReader.h"

#include <algorithm>

#include <malloc.h>

#include "report/DocumentMembers.h"
#include "report/RoundsReader.h"
#include "trace/RunText.h"
#include "trace/rounds/HopRounds.h"

namespace report {

namespace {

using namespace document;

// The routers that answered a hop: no more than a hop keeps, nor than its
// answers, and together no more answers than the hop had.
std::vector<trace::Responder> RespondersOf(const json& item, const trace::HopReport& hop) {
  std::vector<trace::Responder> responders;
  // The member is optional: a hop without it is accepted and has an empty list.
  if (!Has(item, "responders")) return responders;
  const json& list = Array(item, "responders", rounds::kMaxResponders);
  // A hop with 2 answers may list 2 routers but not 3, and a hop with no answers may have only an
  // empty list.
  if (list.size() > hop.Received) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 多于应答"), "responders"));
  unsigned answers = 0;
  for (const json& one : list) {
    if (!one.is_object()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 中有非对象"), "responders"));
    trace::Responder responder;
    responder.address = BoundedText(one, "address", kMaxAddressBytes);
    if (responder.address.empty()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 为空"), "address"));
    if (Has(one, "name")) responder.name = BoundedText(one, "name", kMaxNameBytes);
    if (Has(one, "received")) responder.received = Whole<std::uint16_t>(one, "received", 0, hop.Received);
    if (Has(one, "min")) responder.minTime = Whole<std::uint32_t>(one, "min", 0, 0xFFFFFFFFll);
    if (Has(one, "max")) responder.maxTime = Whole<std::uint32_t>(one, "max", 0, 0xFFFFFFFFll);
    if (Has(one, "avg")) responder.avgTime = Whole<std::uint32_t>(one, "avg", 0, 0xFFFFFFFFll);
    if (responder.minTime > responder.maxTime) throw Damaged(ReaderText(HALVORO_TEXT("ReportReader", "\"min\" 大于 \"max\"")));
    answers += responder.received;
    responders.push_back(std::move(responder));
  }
  // The range given to each entry does not bound their sum. With 3 answers at the hop, two routers
  // claiming 2 each pass one by one, but 4 > 3 is refused here.
  if (answers > hop.Received) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "received"));
  return responders;
}

// Reads one hop and throws Damaged if its numbers contradict each other. The order of the counters
// matters, as each is the upper limit of the next: with 5 sent and 3 received, lost may be 0 to 2.
// Since received cannot exceed sent, that last limit is never negative. A sum below sent is
// accepted, so lost must not be taken as sent minus received.
trace::HopReport HopOf(const json& item, bool owners) {
  if (!item.is_object()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 中有非对象"), "hops"));
  trace::HopReport hop;
  hop.Hop = Whole<int>(item, "hop", 1, 255);
  hop.Sent = Whole<std::uint16_t>(item, "sent", 0, 0xFFFF);
  hop.Received = Whole<std::uint16_t>(item, "received", 0, hop.Sent);
  hop.Lost = Whole<std::uint16_t>(item, "lost", 0, hop.Sent - hop.Received);
  hop.MinTime = Whole<std::uint32_t>(item, "min", 0, 0xFFFFFFFFll);
  hop.MaxTime = Whole<std::uint32_t>(item, "max", 0, 0xFFFFFFFFll);
  hop.AvgTime = Whole<std::uint32_t>(item, "avg", 0, 0xFFFFFFFFll);
  if (hop.MinTime > hop.MaxTime) throw Damaged(ReaderText(HALVORO_TEXT("ReportReader", "\"min\" 大于 \"max\"")));
  hop.HopIP = BoundedText(item, "address", kMaxAddressBytes);
  hop.HopName = BoundedText(item, "name", kMaxNameBytes);
  hop.HopMessage = BoundedText(item, "message", kMaxMessageBytes);
  // Optional; when it is absent PortAnswer keeps its default. Words other than these two are
  // refused, so the choice below needs no third case.
  if (Has(item, "port")) {
    const std::string port = Text(item, "port");
    if (port != "open" && port != "closed") throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "port"));
    hop.PortAnswer = port == "open" ? trace::HopReport::Port::Open : trace::HopReport::Port::Closed;
  }
  if (owners) hop.As = OwnerOf(item);
  // Must follow the reading of hop.Received, which limits both the number of routers and their
  // answers.
  hop.Responders = RespondersOf(item, hop);
  return hop;
}

// Appends the hops to the summary. The run must already hold its hop limit and its zone: the first
// bounds the list, and a zone that is not empty makes HopOf read each hop's owner as well.
void ReadHops(const json& document, const RunDescription& run, Summary& summary) {
  const json& hops = Member(document, "hops");
  if (!hops.is_array()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是数组"), "hops"));
  if (hops.size() > static_cast<std::size_t>(run.hops)) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 多于转发次数"), "hops"));
  int previous = 0;
  for (const json& item : hops) {
    summary.Hops.push_back(HopOf(item, !run.asZone.empty()));
    // Starting from 0, this demands 1, 2, 3 and so on: a list 1, 2, 4 stops at the 4, and a
    // repeated or missing number is refused in the same way.
    if (summary.Hops.back().Hop != previous + 1) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不按顺序"), "hop"));
    previous = summary.Hops.back().Hop;
  }
}

// Fills the run from the settings first, then the summary. It returns only when every check has
// passed; otherwise an exception leaves it and the partly filled report is dropped.
OpenedReport ReportOf(const json& document) {
  OpenedReport opened;
  RunDescription& run = opened.run;
  Summary& summary = opened.summary;
  run.host = BoundedText(document, "host", kMaxFreeTextBytes);
  const json& settings = Member(document, "settings");
  run.hops = Whole<int>(settings, "hops", 1, 255);
  run.queries = Whole<int>(settings, "queries", 1, 100);
  run.timeout = Whole<int>(settings, "timeout_ms", 0, 9999);
  run.wait = Whole<int>(settings, "wait_ms", 0, 10000);
  run.resolve = Flag(settings, "resolve_names");
  if (Has(settings, "as_zone")) run.asZone = BoundedText(settings, "as_zone", kMaxNameBytes);
  // Documents from before every path could be probed have one flow.
  const std::string flows = Has(settings, "flows") ? Text(settings, "flows") : "one";
  // An unknown word has to be refused here, because the next line would take it for Flows::One.
  if (flows != "one" && flows != "all" && flows != "per_probe") throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "flows"));
  run.flows = flows == "all" ? trace::Flows::All : trace::Flows::One;
  // Documents from before UDP and TCP probes probed with echo requests.
  const std::string protocol = Has(settings, "protocol") ? Text(settings, "protocol") : "icmp";
  const std::optional<ProbeProtocol> probed = ProtocolOfName(protocol);
  if (!probed) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "protocol"));
  run.probe.protocol = *probed;
  // The port is required, and 0 refused, for probes that are not echo requests; for echo requests
  // a port in the document is not looked at.
  if (!run.probe.IsEcho()) run.probe.port = Whole<std::uint16_t>(settings, "port", 1, 65535);
  run.start = Time(document, "start", false);
  run.cancelled = Flag(document, "cancelled");

  summary.Resolved = Flag(document, "resolved");
  if (summary.Resolved) {
    summary.HostName = BoundedText(document, "name", kMaxNameBytes);
    summary.HostIP = BoundedText(document, "address", kMaxAddressBytes);
  }
  if (IsRoundsDocument(document))
    ReadRounds(document, run, summary);
  else
    ReadHops(document, run, summary);
  // LinesOf leaves out the hops of an unresolved run, so hops in such a document would be lost
  // from the text without a word.
  if (!summary.Resolved && !summary.Hops.empty()) throw Damaged(platform::UserText("ReportReader", "未解析的目标却有转发"));
  summary.ReachedDestination = Flag(document, "reached_destination");
  summary.Completed = Flag(document, "completed");
  summary.Failed = Flag(document, "failed");
  if (Has(document, "error")) summary.ErrorText = BoundedText(document, "error", kMaxFreeTextBytes);
  // Has to stay last: the lines are made from the host, the hops, the outcome flags and the error
  // text read above.
  summary.Lines = LinesOf(run, summary);
  return opened;
}

// A pass over the document that builds nothing: it stops at a syntax error,
// or at the first value beyond kMaxJsonValues or kMaxJsonDepth, so that the
// document is only built when it is no larger than a report.
class BoundsOfAReport {
 public:
  // Within is the starting value and remains only if the pass reaches the end. The first problem
  // met decides: a callback that returns false ends the pass, so a syntax error further on cannot
  // replace Beyond.
  enum class Found { Within, Beyond, NoJson };
  Found found = Found::Within;

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(json::number_integer_t) { return Value(); }
  bool number_unsigned(json::number_unsigned_t) { return Value(); }
  bool number_float(json::number_float_t, const std::string&) { return Value(); }
  bool string(std::string&) { return Value(); }
  bool binary(json::binary_t&) { return Value(); }
  bool start_object(std::size_t) { return Open(); }
  // Names of members are not counted; only the values they lead to are.
  bool key(std::string&) { return true; }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    found = Found::NoJson;
    return false;
  }

 private:
  bool Value() {
    if (++values_ <= kMaxJsonValues) return true;
    found = Found::Beyond;
    return false;
  }
  // An array or object counts as a value besides adding a level: [[1]] makes 3 values at a depth
  // of 2. The depth is tested first, so one level too many stops the pass whatever the count is.
  bool Open() {
    if (++depth_ <= kMaxJsonDepth) return Value();
    found = Found::Beyond;
    return false;
  }
  bool Close() {
    --depth_;
    return true;
  }
  std::size_t values_ = 0;
  int depth_ = 0;
};

ReadResult ReadDocument(std::string_view bytes) {
  if (bytes.size() > kMaxJsonReportBytes) return {std::nullopt, TooLargeReason()};
  BoundsOfAReport bounds;
  // The returned bool is not needed, since bounds.found tells a syntax error from a document that
  // is too large.
  json::sax_parse(bytes.begin(), bytes.end(), &bounds);
  if (bounds.found == BoundsOfAReport::Found::NoJson)
    return {std::nullopt, ReaderText(HALVORO_TEXT("ReportReader", "文件已损坏或不是 JSON"))};
  if (bounds.found == BoundsOfAReport::Found::Beyond)
    return {std::nullopt, ReaderText(HALVORO_TEXT("ReportReader", "这不是 Halvoro 的报告"))};
  // The last argument turns exceptions off: a failed parse gives a discarded value, tested on the
  // next line, instead of throwing outside the try block below.
  const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (document.is_discarded()) return {std::nullopt, ReaderText(HALVORO_TEXT("ReportReader", "文件已损坏或不是 JSON"))};
  // The order of the tests matters: a const document may be indexed only with a name it contains,
  // and contains finds nothing in a value that is not an object.
  if (!document.is_object() || !document.contains("format") || document["format"] != kJsonFormatName)
    return {std::nullopt, ReaderText(HALVORO_TEXT("ReportReader", "这不是 Halvoro 的报告"))};
  const auto version = document.find("version");
  // A version such as 1.5 or "1" is not an integer and is refused before its value is fetched.
  if (version == document.end() || !version->is_number_integer() || version->get<long long>() < 1)
    return {std::nullopt, ReaderText(HALVORO_TEXT("ReportReader", "报告已损坏 (格式版本无效)"))};
  // Only newer versions are refused. Older ones go on to ReportOf, which supplies defaults for
  // settings they lack.
  if (version->get<long long>() > kJsonFormatVersion)
    return {std::nullopt, platform::Filled(ReaderText(HALVORO_TEXT("ReportReader", "报告的格式版本 %1 比本程序能读的版本 %2 新")),
                                           {std::to_string(version->get<long long>()), std::to_string(kJsonFormatVersion)})};
  // Damaged carries a description that goes into the message. The library's own exceptions, for
  // instance for a value of an unexpected type, get the general message without their text.
  try {
    return {ReportOf(document), {}};
  } catch (const Damaged& damaged) {
    return {std::nullopt, MemberText(HALVORO_TEXT("ReportReader", "报告已损坏 (%1)"), damaged.what())};
  } catch (const json::exception&) {
    return {std::nullopt, ReaderText(HALVORO_TEXT("ReportReader", "报告已损坏"))};
  }
}

}  // namespace

// The figure is that of kMaxJsonReportBytes, whatever limit the caller compared with, in units of
// 1048576 bytes; the division drops a remainder.
std::string TooLargeReason() {
  return platform::Filled(ReaderText(HALVORO_TEXT("ReportReader", "文件过大 (报告至多 %1 MB)")),
                          {std::to_string(kMaxJsonReportBytes / (1024 * 1024))});
}

// The work is in ReadDocument so that the parsed document is already destroyed when the memory is
// handed back; a trim inside that function would run while the document still held its blocks.
ReadResult ReadJsonReport(std::string_view bytes) {
  ReadResult read = ReadDocument(bytes);
  // The parsed document was made of many small blocks, which the allocator
  // keeps for itself once freed; hand them back, or the window stays as large
  // as the largest file it was asked to open.
  malloc_trim(0);
  return read;
}

namespace {

// A run that failed because hops could not be probed names the first such
// hop's reason as its error; its list closed as a trace does.
bool UnprobedHops(const trace::Summary& summary) {
  return std::any_of(summary.Hops.begin(), summary.Hops.end(), [&summary](const trace::HopReport& hop) {
    return hop.Failed && hop.HopMessage == summary.ErrorText;
  });
}

}  // namespace

// Replays the run into a transcript in the order of a trace: the target, each hop, the end. The
// callback does nothing because the lines are collected from the transcript afterwards.
std::vector<std::string> LinesOf(const RunDescription& run, const trace::Summary& summary) {
  trace::Transcript transcript([](const std::string&) {});
  if (!summary.Resolved) {
    // Nothing was probed: the echo client could not be made, the name had no
    // address, or the run was cancelled while it was looked up.
    if (summary.Failed)
      transcript.Ended({trace::Outcome::Failed, trace::RunEnd::Cause::NoEchoClient, summary.ErrorText});
    else if (!run.cancelled)
      transcript.NotResolved(run.host);
    // For a run cancelled before its target was resolved the transcript has been told nothing at
    // all.
    return transcript.Lines();
  }
  transcript.Resolved({run.host, summary.HostName, summary.HostIP, run.hops, run.probe});
  for (const trace::HopReport& hop : summary.Hops) transcript.HopDone(hop);
  // Failed is tested before Completed, so a summary with both flags set ends as failed. Without a
  // matching hop, as with an empty list, the cause is Error.
  if (summary.Failed)
    transcript.Ended({trace::Outcome::Failed, UnprobedHops(summary) ? trace::RunEnd::Cause::Unprobed : trace::RunEnd::Cause::Error,
                      summary.ErrorText});
  else
    transcript.Ended({summary.Completed ? trace::Outcome::Completed : trace::Outcome::Cancelled,
                      trace::RunEnd::Cause::None, {}});
  return transcript.Lines();
}

// Builds the line from the settings alone; the results play no part. Hops, requests, timeout and
// wait are always shown, the later parts only when they apply.
std::string OpenedHeaderLine(const RunDescription& run) {
  // A run in rounds sent one request per round, not the queries.
  auto text = [](const char* source) { return platform::UserText("OpenedReport", source); };
  auto filled = [&](const char* source, const std::string& value) { return platform::Filled(text(source), {value}); };
  // A rounds value of 0 means a run by queries, a positive one is the number of rounds, and a
  // negative one stands for rounds until stopped: 0 with 3 queries shows the 3, while 10 shows 10
  // rounds and leaves the queries out.
  const std::string requests = run.rounds == 0 ? filled(HALVORO_TEXT("OpenedReport", "，查询 %1"), std::to_string(run.queries))
                               : run.rounds > 0 ? filled(HALVORO_TEXT("OpenedReport", "，轮数 %1"), std::to_string(run.rounds))
                                                : text(HALVORO_TEXT("OpenedReport", "，轮数 直到停止"));
  //: The first line of an opened report, with the following parts: it must fit the window's list (about 75 letters).
  std::string line = platform::Filled(text(HALVORO_TEXT("OpenedReport", "报告 %1：转发 %2")),
                                      {LocalDateTime(run.start), std::to_string(run.hops)}) +
                     requests + filled(HALVORO_TEXT("OpenedReport", "，超时 %1"), std::to_string(run.timeout)) +
                     filled(HALVORO_TEXT("OpenedReport", "，等待 %1"), std::to_string(run.wait));
  if (run.resolve) line += text(HALVORO_TEXT("OpenedReport", "，解析地址"));
  if (!run.asZone.empty()) line += filled(HALVORO_TEXT("OpenedReport", "，AS %1"), run.asZone);
  if (run.flows == trace::Flows::All) line += text(HALVORO_TEXT("OpenedReport", "，所有路径"));
  if (!run.probe.IsEcho()) line += filled(HALVORO_TEXT("OpenedReport", "，%1"), trace::ProbeText(run.probe));
  return line;
}

}  // namespace report
