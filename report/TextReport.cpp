// The text report: what was traced, with which settings and when, then the
// results list line for line. The header's names are the window's own labels.
#include <string>

#include "report/Report.h"
#include "trace/RunText.h"

namespace report {

namespace {

void Field(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ": ";
  out += value;
  out += '\n';
}

}  // namespace

std::string TextReport(const RunDescription& run, const Summary& summary) {
  std::string out;
  Field(out, "域名或地址", run.host);
  Field(out, "目标地址", summary.Resolved ? summary.HostIP : std::string("无法解析"));
  Field(out, "转发次数", std::to_string(run.hops));
  if (run.rounds == 0)
    Field(out, "查询次数", std::to_string(run.queries));
  else
    Field(out, "轮数", run.rounds > 0 ? std::to_string(run.rounds) : std::string("直到停止"));
  Field(out, "超时时间", std::to_string(run.timeout) + " ms");
  Field(out, "等待周期", std::to_string(run.wait) + " ms");
  Field(out, "解析地址", run.resolve ? "是" : "否");
  if (run.flows == trace::Flows::All) Field(out, "所有路径", "是");
  if (!run.probe.IsEcho()) Field(out, "探测方式", trace::ProbeText(run.probe));
  Field(out, "开始时间", LocalDateTime(run.start));
  out += '\n';
  for (const std::string& line : summary.Lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace report
