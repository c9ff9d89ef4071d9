// A front end for the trace run made of plain records: inputs the test sets,
// the lines, captions and points the run produced, and pumps that can run
// scripted actions (a click on the trace button, a changed input, a failure)
// at a chosen pump.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/TraceButton.h"

namespace runtest {

class FakeTraceView : public TraceView {
 public:
  // Inputs, as the window's controls would give them.
  std::string host = "target.lab";
  int hops = 3;
  int queries = 1;
  int timeout = 1000;
  int wait = 0;
  bool resolve = false;
  bool allPaths = false;  // every query on a flow of its own
  // Who runs each hop's network; none leaves the lines as they are.
  asinfo::AsLookup* owners = nullptr;
  // Called with the input's name ("host", "hops", "queries", "timeout", "wait",
  // "resolve", "owners") before it is read; may throw to make the read fail.
  std::function<void(const std::string& input)> onRead;
  std::map<std::string, int> reads;

  std::string caption = "追踪(&T)";
  std::vector<std::string> lines;
  struct Point {
    double value = 0;
    std::string label;
  };
  std::array<std::vector<Point>, 3> series;
  // Every change the run made, in order: "clear log", "clear 0", "point 1 7",
  // "line", "caption 取消".
  std::vector<std::string> events;

  // ProcessMessages calls so far; the action at a pump number runs once, when
  // that pump happens (pumps of a re-entrant run count on).
  int pumps = 0;
  std::map<int, std::function<void()>> onPump;
  // Runs at every pump, after the numbered action.
  std::function<void()> onEveryPump;
  // ProcessMessagesOrWait calls so far; the action runs at the start of each.
  int waits = 0;
  std::function<void()> onWait;

  std::string HostText() override { return Read("host", host); }
  int Hops() override { return Read("hops", hops); }
  int PingQueries() override { return Read("queries", queries); }
  int ResponseTimeout() override { return Read("timeout", timeout); }
  int WaitPeriod() override { return Read("wait", wait); }
  bool ResolveAddress() override { return Read("resolve", resolve); }
  bool AllPaths() override { return allPaths; }
  asinfo::AsLookup* NetworkOwners() override { return Read("owners", owners); }

  std::string TraceCaption() override { return caption; }
  void SetTraceCaption(const std::string& text) override {
    caption = text;
    events.push_back("caption " + text);
  }

  void ClearLog() override {
    lines.clear();
    events.push_back("clear log");
  }
  void AppendLog(const std::string& line) override {
    lines.push_back(line);
    events.push_back("line");
  }

  void ClearSeries(int index) override {
    series.at(static_cast<std::size_t>(index)).clear();
    events.push_back("clear " + std::to_string(index));
  }
  void AppendPoint(int index, double value, const std::string& label) override {
    series.at(static_cast<std::size_t>(index)).push_back({value, label});
    events.push_back("point " + std::to_string(index) + " " + label);
  }

  void ProcessMessages() override;
  void ProcessMessagesOrWait() override;
  void Wake() override;

 private:
  template <typename T>
  T Read(const std::string& input, const T& value) {
    ++reads[input];
    if (onRead) onRead(input);
    return value;
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool wakePending_ = false;  // guarded by mutex_
};

}  // namespace runtest
