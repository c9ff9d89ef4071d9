// A small lab without a network: the scripted ICMP helper and a name table,
// with a route of three hops to "dest.test" (10.9.0.3) that the tests of the
// terminal program trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "cli/Options.h"
#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"
#include "tests/WaitLimit.h"
#include "trace/DestinationLookUp.h"

namespace clitest {

inline constexpr const char* kDestination = "10.9.0.3";

inline fakeicmp::Outcome Answer(const char* from, std::uint32_t rtt, std::uint32_t status) {
  return fakeicmp::Reply(from, rtt, status);
}

// The options of a quick trace of the route below: five hops, two queries a
// hop, 100 ms for each, no pause between them.
inline cli::Options RouteOptions(std::string host = "dest.test") {
  cli::Options o;
  o.host = std::move(host);
  o.hops = 5;
  o.queries = 2;
  o.timeout = 100;
  o.wait = 0;
  return o;
}

class TraceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
    names_.AddForward("dest.test", "dest.test", kDestination);
    names_.AddReverse(kDestination, "dest.test");
    names_.AddReverse("10.9.0.1", "gw1.test");
    names_.AddReverse("10.9.0.2", "gw2.test");
    ScriptRoute();
  }
  void TearDown() override {
    fakeicmp::ReleaseHeld();
    fakeicmp::Reset();
    // A look-up a run gave up may still be asking the table.
    EXPECT_TRUE(testwait::Eventually([] { return trace::DestinationLookUp::StillRunning() == 0; }));
  }

  // Hops 1 and 2 are routers, hop 3 the destination; every later TTL reaches
  // the destination too, as a real route would.
  void ScriptRoute() {
    fakeicmp::SetScript(1, {Answer("10.9.0.1", 1, platform::IP_TTL_EXPIRED_TRANSIT)});
    fakeicmp::SetScript(2, {Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT),
                            Answer("10.9.0.2", 4, platform::IP_TTL_EXPIRED_TRANSIT)});
    fakeicmp::SetDefault(Answer(kDestination, 3, platform::IP_SUCCESS));
  }

  fakenames::TableNameService names_;
  fakenames::ScopedNameService scoped_{names_};
};

// Everything written to a FILE*, readable afterwards.
class CapturedOutput {
 public:
  CapturedOutput() : file_(std::tmpfile()) {}
  ~CapturedOutput() {
    if (file_) std::fclose(file_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::FILE* File() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace clitest
