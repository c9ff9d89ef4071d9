// What the reader's tests share: the settings of the runs they write, and
// what they do to a good JSON report: change it in one place and see the
// damaged copy refused with its reason.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "report/ReportReader.h"

namespace reporttest {

// 2026-01-31T12:00:00Z
inline const std::chrono::system_clock::time_point kStart = std::chrono::system_clock::from_time_t(1769860800);

// A run to `host` started at kStart, its names resolved, a request timing
// out after 1000 ms.
inline report::RunDescription RunTo(std::string host, int hops, int queries, int wait, bool cancelled) {
  report::RunDescription run;
  run.host = std::move(host);
  run.hops = hops;
  run.queries = queries;
  run.timeout = 1000;
  run.wait = wait;
  run.resolve = true;
  run.start = kStart;
  run.cancelled = cancelled;
  return run;
}

// Copies of a good document, each changed by one edit.
class DocumentEdits {
 public:
  explicit DocumentEdits(std::string good) : good_(std::move(good)) {}

  std::string operator()(const std::function<void(nlohmann::json&)>& edit) const {
    nlohmann::json document = nlohmann::json::parse(good_);
    edit(document);
    return document.dump();
  }

 private:
  std::string good_;
};

// A file the reader must refuse, and what it must say.
struct Refusal {
  const char* name;
  std::string bytes;
  std::string reason;
};

// How much of the reader's message a case gives.
enum class Reason { Whole, Start };

inline void ExpectRefused(std::span<const Refusal> cases, Reason given) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const report::ReadResult read = report::ReadJsonReport(c.bytes);
    EXPECT_FALSE(read.report);
    if (given == Reason::Whole)
      EXPECT_EQ(read.error, c.reason);
    else
      EXPECT_EQ(read.error.substr(0, c.reason.size()), c.reason) << read.error;
  }
}

}  // namespace reporttest
