// The text report: what was traced, with which settings and when, then the
// results list line for line. The header's names are the window's own labels.
#include <string>

#include "platform/UserText.h"
#include "report/Report.h"
#include "trace/RunText.h"

namespace report {

namespace {

void Field(std::string& out, const char* context, const char* name, const std::string& value) {
  out += platform::UserText(context, name);
  out += ": ";
  out += value;
  out += '\n';
}

}  // namespace

std::string TextReport(const RunDescription& run, const Summary& summary) {
  std::string out;
  // The names of the window's own controls are its texts (context TfrmTrace).
  auto text = [](const char* source) { return platform::UserText("TextReport", source); };
  const std::string yes = text(HALVORO_TEXT("TextReport", "是"));
  Field(out, "TfrmTrace", HALVORO_TEXT("TfrmTrace", "域名或地址"), run.host);
  Field(out, "TextReport", HALVORO_TEXT("TextReport", "目标地址"),
        summary.Resolved ? summary.HostIP : text(HALVORO_TEXT("TextReport", "无法解析")));
  Field(out, "TfrmTrace", HALVORO_TEXT("TfrmTrace", "转发次数"), std::to_string(run.hops));
  if (run.rounds == 0)
    Field(out, "TfrmTrace", HALVORO_TEXT("TfrmTrace", "查询次数"), std::to_string(run.queries));
  else
    Field(out, "TextReport", HALVORO_TEXT("TextReport", "轮数"),
          run.rounds > 0 ? std::to_string(run.rounds) : text(HALVORO_TEXT("TextReport", "直到停止")));
  Field(out, "TfrmTrace", HALVORO_TEXT("TfrmTrace", "超时时间"), std::to_string(run.timeout) + " ms");
  Field(out, "TfrmTrace", HALVORO_TEXT("TfrmTrace", "等待周期"), std::to_string(run.wait) + " ms");
  Field(out, "TfrmTrace", HALVORO_TEXT("TfrmTrace", "解析地址"), run.resolve ? yes : text(HALVORO_TEXT("TextReport", "否")));
  if (run.flows == trace::Flows::All) Field(out, "TfrmTrace", HALVORO_TEXT("TfrmTrace", "所有路径"), yes);
  if (!run.probe.IsEcho()) Field(out, "TextReport", HALVORO_TEXT("TextReport", "探测方式"), trace::ProbeText(run.probe));
  Field(out, "TextReport", HALVORO_TEXT("TextReport", "开始时间"), LocalDateTime(run.start));
  out += '\n';
  for (const std::string& line : summary.Lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace report
