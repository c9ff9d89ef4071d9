// The hop worker against scripted answers: statistics, failures, the terminate
// request at each kind of wait, destruction, the Done signal, the priority and
// many workers at once, and the flows the requests travel on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "tests/platform/ThreadProbe.h"
#include "tests/probe/WorkerFixture.h"

using namespace workertest;

namespace {

// ---------------------------------------------------------------- statistics

struct Expected {
  std::uint16_t sent = 0, received = 0, lost = 0;
  std::uint32_t minTime = 0, maxTime = 0, totalTime = 0, avgTime = 0;
  std::string hopIP, hopName, hopMessage;
  std::int32_t lastError = 0;
  std::string errorText;
  bool ready = true;
  int requests = 0;        // requests that reached the helper
  int reverseLookups = 0;  // reverse look-ups of the name service: the dotted target is taken as it is
};

struct RunCase {
  const char* name;
  std::int32_t queries;
  std::vector<fakeicmp::Outcome> script;
  Expected expect;
  bool resolveNames = true;
  std::string target = kTarget;
  bool failCreate = false;
};

std::vector<RunCase> RunCases() {
  std::vector<RunCase> cases;
  cases.push_back({"OneQuery", 1, {Reply(kHopA, 7)},
                   {1, 1, 0, 7, 7, 7, 7, kHopA, kHopAName, "", 0, "", true, 1, 1}});
  cases.push_back({"NoQueries", 0, {Reply(kHopA, 7)},
                   {0, 0, 0, 0, 0, 0, 0, "", "", "", 0, "", true, 0, 0}});
  cases.push_back({"NegativeQueryCount", -4, {Reply(kHopA, 7)},
                   {0, 0, 0, 0, 0, 0, 0, "", "", "", 0, "", true, 0, 0}});
  cases.push_back({"AllLost", 3, {Failure(11010)},
                   {3, 0, 3, 0, 0, 0, 0, "", "", "请求超时", 11010, "请求超时", true, 3, 0}});
  cases.push_back({"FailureThenReplies", 3, {Failure(11003), Reply(kHopA, 9), Reply(kHopA, 4)},
                   {3, 2, 1, 4, 9, 13, 6, kHopA, kHopAName, "", 0, "", true, 3, 1}});
  cases.push_back({"RepliesThenFailure", 3, {Reply(kHopA, 4), Reply(kHopA, 6), Failure(11003)},
                   {3, 2, 1, 4, 6, 10, 5, kHopA, kHopAName, "目标主机不可达", 11003, "目标主机不可达",
                    true, 3, 1}});
  // HopName is the last node's; each node that answered gets its own name
  // too (its Responders entry), so both are asked once.
  cases.push_back({"TwoNodesTheLastCounts", 2, {Reply(kHopA, 2), Reply(kHopB, 3)},
                   {2, 2, 0, 2, 3, 5, 2, kHopB, kHopBName, "", 0, "", true, 2, 2}});
  cases.push_back({"ZeroMsIsAReply", 2, {Reply(kHopA, 0), Reply(kHopA, 4)},
                   {2, 2, 0, 0, 4, 4, 2, kHopA, kHopAName, "", 0, "", true, 2, 1}});
  cases.push_back({"AverageTruncates", 2, {Reply(kHopA, 1), Reply(kHopA, 2)},
                   {2, 2, 0, 1, 2, 3, 1, kHopA, kHopAName, "", 0, "", true, 2, 1}});
  cases.push_back({"TtlExpiredCountsAsReply", 1, {Reply(kHopA, 3, 11013)},
                   {1, 1, 0, 3, 3, 3, 3, kHopA, kHopAName, "", 0, "", true, 1, 1}});
  cases.push_back({"TimesAreUnsignedAndWrap", 2, {Reply(kHopA, 0xFFFFFFF0u), Reply(kHopA, 0x20)},
                   {2, 2, 0, 0x20, 0xFFFFFFF0u, 0x10, 8, kHopA, kHopAName, "", 0, "", true, 2, 1}});
  cases.push_back({"NodeWithoutName", 1, {Reply(kHopNoName, 5)},
                   {1, 1, 0, 5, 5, 5, 5, kHopNoName, "", "", 0, "", true, 1, 1}});
  {
    RunCase noNames{"NamesNotAskedFor", 2, {Reply(kHopA, 3)},
                    {2, 2, 0, 3, 3, 6, 3, kHopA, "", "", 0, "", true, 2, 0}};
    noNames.resolveNames = false;
    cases.push_back(noNames);
  }
  {
    RunCase noEcho{"EchoClientCannotBeCreated", 3, {Reply(kHopA, 3)},
                   {0, 0, 0, 0, 0, 0, 0, "", "", "", -1, "Unable to get ping handle", false, 0, 0}};
    noEcho.failCreate = true;
    cases.push_back(noEcho);
  }
  {
    RunCase unknown{"TargetNotFound", 3, {Reply(kHopA, 3)},
                    {0, 0, 0, 0, 0, 0, 0, "", "", "", 11001, "没有找到主机", false, 0, 0}};
    unknown.target = kUnknownName;
    cases.push_back(unknown);
  }
  {
    RunCase failing{"TargetResolverFails", 3, {Reply(kHopA, 3)},
                    {0, 0, 0, 0, 0, 0, 0, "", "", "", 11002, "没有找到非验证主机", false, 0, 0}};
    failing.target = kFailingName;
    cases.push_back(failing);
  }
  return cases;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class WorkerRun : public WorkerTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(WorkerRun, EndsWithTheseResults) {
  const RunCase& c = GetParam();
  fakeicmp::FailCreate(c.failCreate);
  WorkerArgs args;
  args.target = c.target;
  args.resolveNames = c.resolveNames;
  args.queries = c.queries;
  fakeicmp::SetScript(args.ttl, c.script);

  auto worker = StartWorker(args);
  WaitForDone(*worker);

  const Expected& e = c.expect;
  EXPECT_EQ(worker->Sent, e.sent);
  EXPECT_EQ(worker->Received, e.received);
  EXPECT_EQ(worker->Lost, e.lost);
  EXPECT_EQ(worker->MinTime, e.minTime);
  EXPECT_EQ(worker->MaxTime, e.maxTime);
  EXPECT_EQ(worker->TotalTime, e.totalTime);
  EXPECT_EQ(worker->AvgTime, e.avgTime);
  EXPECT_EQ(worker->HopIP, e.hopIP);
  EXPECT_EQ(worker->HopAddress, e.hopIP.empty() ? IpAddress() : IpAddress::FromV4(fakenames::AddressOf(e.hopIP)));
  EXPECT_EQ(worker->HopName, e.hopName);
  EXPECT_EQ(worker->HopMessage, e.hopMessage);
  EXPECT_EQ(worker->LastError, e.lastError);
  EXPECT_EQ(worker->ErrorText, e.errorText);
  EXPECT_EQ(worker->Ready, e.ready);
  EXPECT_EQ(worker->Echo != nullptr, !c.failCreate);

  worker.reset();
  const fakeicmp::Counters counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.sent, e.requests);
  EXPECT_EQ(counters.closed, counters.created);
  EXPECT_EQ(names_.ReverseCalls(), e.reverseLookups);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerRun, ::testing::ValuesIn(RunCases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- responders

struct ResponderSeen {
  std::string ip, name;
  std::uint16_t received = 0;
  std::uint32_t minTime = 0, maxTime = 0, totalTime = 0, avgTime = 0;
};

struct ResponderCase {
  const char* name;
  std::vector<fakeicmp::Outcome> script;  // one query each
  bool resolveNames;
  std::vector<ResponderSeen> expect;
  std::string hopIP;  // the hop's own address stays the last to answer
};

std::vector<ResponderCase> ResponderCases() {
  return {
      {"OneNode", {Reply(kHopA, 2), Reply(kHopA, 4), Reply(kHopA, 3)}, true, {{kHopA, kHopAName, 3, 2, 4, 9, 3}},
       kHopA},
      {"Silent", {Failure(11010), Failure(11010)}, true, {}, ""},
      {"TwoNodesEachWithItsOwnFigures",
       {Reply(kHopA, 1), Reply(kHopB, 5), Reply(kHopA, 3), Failure(11010), Reply(kHopB, 8)},
       true,
       {{kHopA, kHopAName, 2, 1, 3, 4, 2}, {kHopB, kHopBName, 2, 5, 8, 13, 6}},
       kHopB},
      {"ThreeNodesInTheOrderFirstHeard",
       {Reply(kHopB, 4), Reply(kHopA, 2), Reply(kHopB, 6), Reply(kHopNoName, 9), Reply(kHopA, 2)},
       true,
       {{kHopB, kHopBName, 2, 4, 6, 10, 5}, {kHopA, kHopAName, 2, 2, 2, 4, 2}, {kHopNoName, "", 1, 9, 9, 9, 9}},
       kHopA},
      {"NamesOnlyWhenAsked",
       {Reply(kHopA, 1), Reply(kHopB, 2)},
       false,
       {{kHopA, "", 1, 1, 1, 1, 1}, {kHopB, "", 1, 2, 2, 2, 2}},
       kHopB},
  };
}

void PrintTo(const ResponderCase& c, std::ostream* os) { *os << c.name; }

class WorkerResponders : public WorkerTest, public ::testing::WithParamInterface<ResponderCase> {};

TEST_P(WorkerResponders, KeepEveryAddressWithItsOwnAnswers) {
  const ResponderCase& c = GetParam();
  WorkerArgs args;
  args.resolveNames = c.resolveNames;
  args.queries = static_cast<std::int32_t>(c.script.size());
  fakeicmp::SetScript(args.ttl, c.script);
  auto worker = StartWorker(args);
  WaitForDone(*worker);

  EXPECT_EQ(worker->HopIP, c.hopIP);
  ASSERT_EQ(worker->Responders.size(), c.expect.size());
  std::uint32_t received = 0;
  for (std::size_t i = 0; i < c.expect.size(); ++i) {
    const TEnhTrace::Responder& got = worker->Responders[i];
    const ResponderSeen& e = c.expect[i];
    SCOPED_TRACE(e.ip);
    EXPECT_EQ(got.IP, e.ip);
    EXPECT_EQ(got.Address, IpAddress::FromV4(fakenames::AddressOf(e.ip)));
    EXPECT_EQ(got.Name, e.name);
    EXPECT_EQ(got.Received, e.received);
    EXPECT_EQ(got.MinTime, e.minTime);
    EXPECT_EQ(got.MaxTime, e.maxTime);
    EXPECT_EQ(got.TotalTime, e.totalTime);
    EXPECT_EQ(got.AvgTime, e.avgTime);
    received += got.Received;
  }
  // Every answer belongs to one of them.
  EXPECT_EQ(received, worker->Received);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerResponders, ::testing::ValuesIn(ResponderCases()),
                         [](const ::testing::TestParamInfo<ResponderCase>& info) { return info.param.name; });

// A hop answered from more addresses than it keeps lists the first ones
// heard; the answers of the others still count in the hop's figures.
TEST_F(WorkerTest, RespondersAreBoundedAndTheRestCountInTheHopOnly) {
  constexpr std::size_t kAddresses = TEnhTrace::MaxResponders + 4;
  std::vector<fakeicmp::Outcome> script;
  for (std::size_t i = 0; i < kAddresses; ++i) script.push_back(Reply("127.0.2." + std::to_string(i + 1), 1));
  WorkerArgs args;
  args.resolveNames = false;
  args.queries = static_cast<std::int32_t>(kAddresses);
  fakeicmp::SetScript(args.ttl, script);
  auto worker = StartWorker(args);
  WaitForDone(*worker);
  EXPECT_EQ(worker->Received, kAddresses);
  EXPECT_EQ(worker->HopIP, "127.0.2." + std::to_string(kAddresses));
  ASSERT_EQ(worker->Responders.size(), TEnhTrace::MaxResponders);
  for (std::size_t i = 0; i < TEnhTrace::MaxResponders; ++i) {
    EXPECT_EQ(worker->Responders[i].IP, "127.0.2." + std::to_string(i + 1));
    EXPECT_EQ(worker->Responders[i].Received, 1);
  }
}

// ---------------------------------------------------------------- requests

struct RequestCase {
  const char* name;
  std::uint16_t packetSize;
  std::int32_t responseTimeout;
  std::int32_t waitPeriod;
  std::uint8_t ttl;
  std::uint32_t sentTimeout;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class WorkerRequests : public WorkerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(WorkerRequests, CarryTheHopsSettings) {
  const RequestCase& c = GetParam();
  WorkerArgs args;
  args.packetSize = c.packetSize;
  args.responseTimeout = c.responseTimeout;
  args.waitPeriod = c.waitPeriod;
  args.ttl = c.ttl;
  args.queries = 2;
  fakeicmp::SetScript(c.ttl, {Reply(kHopA, 1)});

  auto worker = StartWorker(args);
  WaitForDone(*worker);

  const fakeicmp::LastRequest last = fakeicmp::GetLastRequest();
  EXPECT_EQ(last.destination, fakenames::AddressOf(kTarget));
  EXPECT_EQ(last.ttl, c.ttl);
  EXPECT_EQ(last.size, c.packetSize);
  EXPECT_EQ(last.timeout, c.sentTimeout);
  EXPECT_EQ(worker->Received, 2);
}

// A negative pause or timeout counts as 0: handed on unsigned it would be a
// wait of weeks that nothing could cut short.
INSTANTIATE_TEST_SUITE_P(Cases, WorkerRequests,
                         ::testing::Values(RequestCase{"Ordinary", 32, 3000, 0, 1, 3000},
                                           RequestCase{"LargePacketLastHop", 1472, 9999, 0, 255, 9999},
                                           RequestCase{"ZeroTimeout", 0, 0, 0, 30, 0},
                                           RequestCase{"NegativeTimeoutAndPause", 32, -1, -1, 7, 0}),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// Sent and Received count to 65535: more queries than that are brought down to
// it, so that the average never divides by a count that wrapped to 0.
TEST_F(WorkerTest, QueriesBeyondWhatTheCountsHoldAreBroughtDownToThem) {
  for (std::int32_t queries : {65535, 65536, std::numeric_limits<std::int32_t>::max()}) {
    WorkerArgs args;
    args.queries = queries;
    args.target = kUnknownName;  // ends at once, without a request
    auto worker = StartWorker(args);
    EXPECT_EQ(worker->QueryCount, TEnhTrace::MaxQueryCount) << queries;
    WaitForDone(*worker);
  }

  WorkerArgs args;
  args.queries = 65536;
  args.resolveNames = false;
  fakeicmp::SetScript(args.ttl, {Reply(kHopA, 1), Reply(kHopA, 3)});
  auto worker = StartWorker(args);
  WaitForDone(*worker);
  EXPECT_EQ(worker->Sent, 65535);
  EXPECT_EQ(worker->Received, 65535);
  EXPECT_EQ(worker->Lost, 0);
  EXPECT_EQ(worker->TotalTime, 1u + 3u * 65534u);
  EXPECT_EQ(worker->AvgTime, (1u + 3u * 65534u) / 65535u);
  EXPECT_EQ(worker->HopIP, kHopA);
}

// ---------------------------------------------------------------- terminate request

// A pause this long would outlast the test's time limit: a worker that paused
// after the terminate request makes the test fail there.
constexpr std::int32_t kEndlessPause = 600000;

class WorkerStop : public WorkerTest {
 protected:
  // A worker of three queries whose first request is held in flight, each
  // followed by an endless pause.
  static std::unique_ptr<TEnhTrace> StartWorkerWithRequestInFlight() {
    fakeicmp::SetScript(5, {Held(Reply(kHopA, 5))});
    WorkerArgs args;
    args.queries = 3;
    args.waitPeriod = kEndlessPause;
    auto worker = StartWorker(args);
    WaitUntil([] { return fakeicmp::GetCounters().held == 1; });
    return worker;
  }
};

TEST_F(WorkerStop, RequestInFlightIsNotCountedAndNothingFollows) {
  auto worker = StartWorkerWithRequestInFlight();

  // A helper without a cancel: the request ends when its answer comes.
  fakeicmp::IgnoreCancel(true);
  worker->Terminate();
  fakeicmp::ReleaseHeld();
  WaitForDone(*worker);

  EXPECT_EQ(worker->Sent, 0);
  EXPECT_EQ(worker->Received, 0);
  EXPECT_EQ(worker->Lost, 0);
  EXPECT_EQ(worker->MinTime, 0u);
  EXPECT_EQ(worker->HopIP, "");
  EXPECT_EQ(worker->HopAddress, IpAddress());
  EXPECT_EQ(worker->HopName, "");
  EXPECT_EQ(fakeicmp::GetCounters().sent, 1);
  EXPECT_EQ(names_.ReverseCalls(), 0);
}

// The terminate request cancels the request in flight, which ends at once
// without its answer (the held one never comes) and is not counted.
TEST_F(WorkerStop, RequestInFlightEndsAtOnceOnTheRequest) {
  auto worker = StartWorkerWithRequestInFlight();

  worker->Terminate();
  WaitForDone(*worker);

  EXPECT_EQ(worker->Sent, 0);
  EXPECT_EQ(worker->Lost, 0);
  EXPECT_EQ(worker->HopMessage, "");
  const fakeicmp::Counters counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.cancels, 1);
  EXPECT_EQ(counters.aborted, 1);
  EXPECT_EQ(counters.sent, 1);
  EXPECT_EQ(counters.inFlight, 0);
}

TEST_F(WorkerStop, DestroyingARunningWorkerWaitsForItsThread) {
  auto worker = StartWorkerWithRequestInFlight();
  // A request that no cancel ends holds the thread until its answer.
  fakeicmp::IgnoreCancel(true);

  std::atomic<bool> entered{false}, returned{false};
  fakeicmp::Counters atReturn;
  std::thread destroyer([&] {
    entered = true;
    worker.reset();
    atReturn = fakeicmp::GetCounters();
    returned = true;
  });
  WaitUntil([&] { return entered.load(); });
  // The destruction has asked the thread to end, which the held request
  // ignores: from here on it may only wait.
  WaitUntil([] { return fakeicmp::GetCounters().cancels == 1; });
  EXPECT_FALSE(returned.load());
  fakeicmp::ReleaseHeld();
  destroyer.join();

  EXPECT_EQ(atReturn.inFlight, 0);
  EXPECT_EQ(atReturn.sent, 1);
  EXPECT_EQ(atReturn.closed, atReturn.created);  // Echo released after the thread ended
  EXPECT_EQ(names_.ReverseCalls(), 0);
}

// A pause that would outlast the test ends at once on the request, with the
// counts of the requests made so far and without the look-up.
TEST_F(WorkerStop, DuringAPauseEndsAtOnceWithTheCountsKept) {
  fakeicmp::SetScript(5, {Reply(kHopA, 5)});
  WorkerArgs args;
  args.queries = 5;
  args.waitPeriod = kEndlessPause;
  auto worker = StartWorker(args);
  const int tid = worker->ThreadId();
  WaitUntil([&] {
    const fakeicmp::Counters c = fakeicmp::GetCounters();
    return c.sent == 1 && c.inFlight == 0 && testprobe::IsWaiting(tid);
  });

  worker->Terminate();
  WaitForDone(*worker);

  EXPECT_EQ(worker->Sent, 1);
  EXPECT_EQ(worker->Received, 1);
  EXPECT_EQ(worker->MinTime, 5u);
  EXPECT_EQ(worker->HopIP, kHopA);
  EXPECT_EQ(worker->HopName, "");  // no look-up after the request
  EXPECT_EQ(fakeicmp::GetCounters().sent, 1);
  EXPECT_EQ(names_.ReverseCalls(), 0);
}

TEST_F(WorkerStop, DestroyingAFinishedWorkerFindsItsThreadEnded) {
  fakeicmp::SetScript(5, {Reply(kHopA, 5)});
  auto worker = StartWorker({});
  WaitForDone(*worker);
  // The thread ends on its own after Done; destruction then has nothing to wait for.
  WaitUntil([&] { return worker->Finished(); });
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
  worker.reset();
  const fakeicmp::Counters counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.created, 1);
  EXPECT_EQ(counters.closed, 1);
}

// A name service whose forward look-ups wait until released, so that the
// worker's resolution of a target given by name lasts as long as the test wants.
class HeldForwardNames : public platform::NameService {
 public:
  explicit HeldForwardNames(platform::NameService& inner) : inner_(inner) {}

  int Forward(const std::string& name, std::string& official, std::uint32_t& address) override {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    return inner_.Forward(name, official, address);
  }
  bool Reverse(std::uint32_t address, std::string& name) override { return inner_.Reverse(address, name); }

  void WaitForALookUp() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  platform::NameService& inner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

class WorkerStopWhileResolving : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    names_.AddForward(kTargetName, kTargetName, kTarget);
    scope_.reset();
    scope_ = std::make_unique<fakenames::ScopedNameService>(held_);
  }
  void TearDown() override {
    held_.Release();
    WorkerTest::TearDown();
  }
  HeldForwardNames held_{names_};
};

// The target resolves, but the terminate request came meanwhile: no request
// follows.
TEST_F(WorkerStopWhileResolving, SendsNothingAfterTheResolution) {
  fakeicmp::SetScript(5, {Reply(kHopA, 5)});
  WorkerArgs args;
  args.target = kTargetName;
  args.queries = 3;
  auto worker = StartWorker(args);
  held_.WaitForALookUp();

  worker->Terminate();
  held_.Release();
  WaitForDone(*worker);

  EXPECT_TRUE(worker->Ready);
  EXPECT_EQ(worker->LastError, 0);
  EXPECT_EQ(worker->Sent, 0);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  EXPECT_EQ(names_.ForwardCalls(), 1);  // the target's only
  EXPECT_EQ(names_.ReverseCalls(), 0);
}

// ---------------------------------------------------------------- finish now

// Where the worker is when it is asked to finish now, and what it keeps.
struct FinishCase {
  const char* name;
  std::vector<fakeicmp::Outcome> script;
  bool inPause;        // asked during the pause after its answered requests, else with a request held
  bool ignoreCancel;   // a helper without a cancel: the held request ends when released
  Expected expect;
};

std::vector<FinishCase> FinishCases() {
  const std::string timedOut = TEnhICMP::EchoStatusText(11010);
  std::vector<FinishCase> cases;
  {
    FinishCase c{"FirstRequestInFlight", {Held(Reply(kHopA, 5))}, false, false, {}};
    c.expect.requests = 1;
    cases.push_back(c);
  }
  {
    FinishCase c{"RequestInFlightAfterAnAnswer", {Reply(kHopA, 5), Held(Reply(kHopB, 7))}, false, false, {}};
    c.expect = {1, 1, 0, 5, 5, 5, 5, kHopA, "", "", 0, "", true, 2, 0};
    cases.push_back(c);
  }
  {
    FinishCase c{"RequestInFlightAfterAFailure", {Failure(11010), Held(Reply(kHopB, 7))}, false, false, {}};
    c.expect = {1, 0, 1, 0, 0, 0, 0, "", "", timedOut, 11010, timedOut, true, 2, 0};
    cases.push_back(c);
  }
  {
    FinishCase c{"DuringAPause", {Reply(kHopA, 5)}, true, false, {}};
    c.expect = {1, 1, 0, 5, 5, 5, 5, kHopA, "", "", 0, "", true, 1, 0};
    cases.push_back(c);
  }
  {
    // The request could not be ended, so its answer came and counts.
    FinishCase c{"HelperWithoutACancel", {Reply(kHopA, 5), Held(Reply(kHopB, 7))}, false, true, {}};
    c.expect = {2, 2, 0, 5, 7, 12, 6, kHopB, "", "", 0, "", true, 2, 0};
    cases.push_back(c);
  }
  return cases;
}

void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class WorkerFinishNow : public WorkerTest, public ::testing::WithParamInterface<FinishCase> {};

// Asked to finish now, a worker of endless pauses and requests ends at once
// with the results of the requests that ended on their own, no look-up and
// Done set (its notifier called) as at its ordinary end.
TEST_P(WorkerFinishNow, EndsAtOnceWithWhatItHas) {
  const FinishCase& c = GetParam();
  fakeicmp::SetScript(5, c.script);
  fakeicmp::IgnoreCancel(c.ignoreCancel);
  std::atomic<int> notified{0};
  WorkerArgs args;
  args.queries = 10;
  args.waitPeriod = c.inPause ? kEndlessPause : 0;
  args.onDone = [&notified] { ++notified; };
  auto worker = StartWorker(args);
  const int tid = worker->ThreadId();
  const int answered = static_cast<int>(c.script.size()) - 1;
  if (c.inPause)
    WaitUntil([&] {
      const fakeicmp::Counters n = fakeicmp::GetCounters();
      return n.sent == 1 && n.inFlight == 0 && testprobe::IsWaiting(tid);
    });
  else
    WaitUntil([&] { return fakeicmp::GetCounters().held == 1 && fakeicmp::GetCounters().sent == answered + 1; });

  worker->FinishNow();
  worker->FinishNow();  // a second request changes nothing
  if (c.ignoreCancel) fakeicmp::ReleaseHeld();
  WaitForDone(*worker);

  const Expected& e = c.expect;
  EXPECT_EQ(worker->Sent, e.sent);
  EXPECT_EQ(worker->Received, e.received);
  EXPECT_EQ(worker->Lost, e.lost);
  EXPECT_EQ(worker->MinTime, e.minTime);
  EXPECT_EQ(worker->MaxTime, e.maxTime);
  EXPECT_EQ(worker->TotalTime, e.totalTime);
  EXPECT_EQ(worker->AvgTime, e.avgTime);
  EXPECT_EQ(worker->HopIP, e.hopIP);
  EXPECT_EQ(worker->HopName, "");
  EXPECT_EQ(worker->HopMessage, e.hopMessage);
  EXPECT_EQ(worker->LastError, e.lastError);
  EXPECT_EQ(worker->ErrorText, e.errorText);
  EXPECT_FALSE(worker->LocalFailure);
  WaitUntil([&] { return worker->Finished(); });
  EXPECT_EQ(notified.load(), 1);
  const fakeicmp::Counters counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.sent, e.requests);
  EXPECT_EQ(counters.inFlight, 0);
  EXPECT_EQ(counters.aborted, c.inPause || c.ignoreCancel ? 0 : 1);
  EXPECT_EQ(names_.ReverseCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerFinishNow, ::testing::ValuesIn(FinishCases()),
                         [](const ::testing::TestParamInfo<FinishCase>& info) { return std::string(info.param.name); });

// Asked while its target is still being looked up, it sends nothing and ends
// with the target ready.
TEST_F(WorkerStopWhileResolving, FinishNowSendsNothingAfterTheResolution) {
  fakeicmp::SetScript(5, {Reply(kHopA, 5)});
  WorkerArgs args;
  args.target = kTargetName;
  args.queries = 3;
  auto worker = StartWorker(args);
  held_.WaitForALookUp();

  worker->FinishNow();
  held_.Release();
  WaitForDone(*worker);

  EXPECT_TRUE(worker->Ready);
  EXPECT_EQ(worker->Sent, 0);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  EXPECT_EQ(names_.ReverseCalls(), 0);
}

// Asked once it has finished, nothing of its results changes and nothing is
// cancelled.
TEST_F(WorkerTest, FinishNowAfterTheEndChangesNothing) {
  fakeicmp::SetScript(5, {Reply(kHopA, 5)});
  auto worker = StartWorker({});
  WaitForDone(*worker);
  worker->FinishNow();
  EXPECT_EQ(worker->Sent, 1);
  EXPECT_EQ(worker->Received, 1);
  EXPECT_EQ(worker->HopName, kHopAName);
  EXPECT_EQ(fakeicmp::GetCounters().cancels, 0);
}

// ---------------------------------------------------------------- Done, priority, thread start

// A flag with a wait, set by the Done notifier.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
  void Set() {
    std::lock_guard lock(mutex);
    set = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return set; });
  }
};

class WorkerSignals : public WorkerTest {};

TEST_F(WorkerSignals, NotifierRunsOnTheWorkerThreadAfterDoneIsVisible) {
  fakeicmp::SetScript(5, {Held(Reply(kHopA, 8))});
  Signal signal;
  std::atomic<TEnhTrace*> self{nullptr};
  bool sawDone = false;
  std::uint16_t sawReceived = 0;
  int calledOn = 0;
  WorkerArgs args;
  args.onDone = [&] {
    TEnhTrace* worker = self.load();
    sawDone = worker->IsDone();
    sawReceived = worker->Received;
    calledOn = static_cast<int>(::gettid());
    signal.Set();
  };
  auto worker = StartWorker(std::move(args));
  self = worker.get();
  fakeicmp::ReleaseHeld();
  signal.Wait();

  EXPECT_TRUE(sawDone);
  EXPECT_EQ(sawReceived, 1);
  EXPECT_EQ(calledOn, worker->ThreadId());
}

TEST_F(WorkerSignals, EveryEndingPathSetsDoneAndNotifies) {
  // Creation failure, resolution failure, no queries, an ordinary run.
  struct Path {
    bool failCreate;
    std::string target;
    std::int32_t queries;
  };
  const std::vector<Path> paths = {{true, kTarget, 1}, {false, kUnknownName, 1}, {false, kTarget, 0},
                                   {false, kTarget, 2}};
  for (const Path& path : paths) {
    fakeicmp::FailCreate(path.failCreate);
    Signal signal;
    WorkerArgs args;
    args.target = path.target;
    args.queries = path.queries;
    args.onDone = [&] { signal.Set(); };
    auto worker = StartWorker(std::move(args));
    signal.Wait();
    EXPECT_TRUE(worker->IsDone()) << path.target << " " << path.queries;
  }
}

TEST_F(WorkerSignals, WorkerThreadRunsOneNiceStepAboveTheProcess) {
  fakeicmp::SetScript(5, {Held(Reply(kHopA, 1))});
  auto worker = StartWorker({});
  WaitUntil([] { return fakeicmp::GetCounters().held == 1; });
  const int processNice = testprobe::NiceOfThread(static_cast<int>(::getpid()));
  const int expected = processNice < 19 ? processNice + 1 : 19;
  EXPECT_EQ(testprobe::NiceOfThread(worker->ThreadId()), expected);
  fakeicmp::ReleaseHeld();
  WaitForDone(*worker);
}

TEST_F(WorkerSignals, WorkerWhoseThreadCannotStartRaisesTheSystemsMessage) {
  testprobe::ThreadStartFailure failure;
  ASSERT_TRUE(failure.Armed()) << "could not make thread creation fail";
  try {
    auto worker = StartWorker({});
    FAIL() << "the worker's thread started";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), testprobe::ThreadStartFailure::SystemMessage());
  }
  EXPECT_EQ(fakeicmp::GetCounters().created, 0);
}

// ---------------------------------------------------------------- many at once

TEST_F(WorkerTest, TwoHundredFiftyFiveWorkersEachGetTheirOwnAnswers) {
  constexpr int kHops = 255;
  constexpr std::int32_t kQueries = 3;
  auto routerOf = [](int hop) { return "127.2." + std::to_string(hop / 100) + "." + std::to_string(hop); };
  for (int hop = 1; hop <= kHops; ++hop) {
    fakeicmp::Outcome answer = Reply(routerOf(hop), static_cast<std::uint32_t>(hop), 11013);
    answer.delayMs = 1;
    fakeicmp::SetScript(static_cast<std::uint8_t>(hop), {answer});
  }
  std::vector<std::unique_ptr<TEnhTrace>> workers;
  for (int hop = 1; hop <= kHops; ++hop) {
    WorkerArgs args;
    args.ttl = static_cast<std::uint8_t>(hop);
    args.queries = kQueries;
    args.resolveNames = false;
    workers.push_back(StartWorker(args));
  }
  for (int hop = 1; hop <= kHops; ++hop) {
    const TEnhTrace& worker = *workers[hop - 1];
    WaitForDone(worker);
    EXPECT_EQ(worker.Received, kQueries) << "hop " << hop;
    EXPECT_EQ(worker.HopIP, routerOf(hop)) << "hop " << hop;
    EXPECT_EQ(worker.HopAddress, IpAddress::FromV4(fakenames::AddressOf(routerOf(hop)))) << "hop " << hop;
    EXPECT_EQ(worker.MinTime, static_cast<std::uint32_t>(hop)) << "hop " << hop;
    EXPECT_EQ(worker.MaxTime, static_cast<std::uint32_t>(hop)) << "hop " << hop;
  }
  workers.clear();
  const fakeicmp::Counters counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.sent, kHops * kQueries);
  EXPECT_EQ(counters.created, kHops);
  EXPECT_EQ(counters.closed, kHops);
  // Each worker takes the dotted target as it is: 255 workers ask the name
  // service nothing.
  EXPECT_EQ(names_.ForwardCalls(), 0);
  EXPECT_EQ(names_.ReverseCalls(), 0);
}

// A run's workers share one TReverseNames: every hop beyond the route's end
// is answered by the destination, and its name is asked once, not once per
// hop; each worker still gets it.
TEST_F(WorkerTest, WorkersOfARunAskEachAddressesNameOnce) {
  constexpr int kHops = 8;
  fakeicmp::SetScript(1, {Reply(kHopA, 1, 11013)});
  fakeicmp::SetDefault(Reply(kTarget, 2, 0));
  const auto reverseNames = std::make_shared<TReverseNames>();
  std::vector<std::unique_ptr<TEnhTrace>> workers;
  for (int hop = 1; hop <= kHops; ++hop)
    workers.push_back(std::make_unique<TEnhTrace>(kTarget, true, std::uint16_t{32}, 1000,
                                                  static_cast<std::uint8_t>(hop), 0, 2, TEnhTrace::DoneNotifier{},
                                                  TEnhTrace::AnswerNotifier{}, HopFlow{}, reverseNames));
  for (int hop = 1; hop <= kHops; ++hop) {
    WaitForDone(*workers[hop - 1]);
    EXPECT_EQ(workers[hop - 1]->HopName, hop == 1 ? kHopAName : kTargetName) << "hop " << hop;
  }
  workers.clear();
  EXPECT_EQ(names_.ReverseCalls(), 2);
}

// A look-up that raises is not kept: its caller gets the exception, and the
// next caller asks again; an address without a name is known as such.
TEST(ReverseNames, ALookUpThatRaisesIsAskedAgain) {
  TReverseNames names;
  int asked = 0;
  EXPECT_THROW(names.NameOf("127.0.1.1", [&]() -> std::string {
    ++asked;
    throw platform::Exception("no sockets");
  }),
               platform::Exception);
  EXPECT_EQ(names.NameOf("127.0.1.1", [&] { ++asked; return std::string("hop-a.lab"); }), "hop-a.lab");
  EXPECT_EQ(names.NameOf("127.0.1.1", [&] { ++asked; return std::string("other"); }), "hop-a.lab");
  EXPECT_EQ(names.NameOf("127.0.1.3", [&] { ++asked; return std::string(); }), "");
  EXPECT_EQ(names.NameOf("127.0.1.3", [&] { ++asked; return std::string("late"); }), "");
  EXPECT_EQ(asked, 3);
}

// Callers that come while the first look-up of an address runs wait for it
// and share its answer.
TEST(ReverseNames, CallersDuringTheFirstLookUpShareItsAnswer) {
  TReverseNames names;
  std::atomic<int> asked{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::thread first([&] {
    names.NameOf("127.0.0.9", [&] {
      ++asked;
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return release; });
      return std::string("target.lab");
    });
  });
  WaitUntil([&] { return asked.load() == 1; });
  std::vector<std::string> got(4);
  std::vector<std::thread> others;
  for (auto& name : got)
    others.emplace_back([&] { name = names.NameOf("127.0.0.9", [&] { ++asked; return std::string("again"); }); });
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  first.join();
  for (auto& other : others) other.join();
  EXPECT_EQ(got, std::vector<std::string>(4, "target.lab"));
  EXPECT_EQ(asked.load(), 1);
}

// ---------------------------------------------------------------- flows

std::unique_ptr<TEnhTrace> StartOnFlow(std::uint8_t ttl, std::int32_t queries, HopFlow flow) {
  return std::make_unique<TEnhTrace>(kTarget, false, std::uint16_t{32}, 1000, ttl, 0, queries,
                                     TEnhTrace::DoneNotifier{}, TEnhTrace::AnswerNotifier{}, flow);
}

TEST_F(WorkerTest, EveryQueryTravelsOnTheFlowTheWorkerWasGiven) {
  for (std::uint8_t ttl : {3, 4}) fakeicmp::SetScript(ttl, {Reply(kHopA, 1)});
  const HopFlow flow{0x5eed1234u};
  auto first = StartOnFlow(3, 5, flow);
  auto second = StartOnFlow(4, 3, flow);
  WaitForDone(*first);
  WaitForDone(*second);
  EXPECT_EQ(first->Flow.Value, flow.Value);
  EXPECT_EQ(fakeicmp::FlowsSent(3), std::vector<std::uint32_t>(5, flow.Value));
  EXPECT_EQ(fakeicmp::FlowsSent(4), std::vector<std::uint32_t>(3, flow.Value));
}

TEST_F(WorkerTest, WorkerGivenNoFlowDrawsOneOfItsOwnForAllItsQueries) {
  for (std::uint8_t ttl : {3, 4}) fakeicmp::SetScript(ttl, {Reply(kHopA, 1)});
  auto first = StartOnFlow(3, 4, HopFlow{});
  auto second = StartOnFlow(4, 4, HopFlow{});
  WaitForDone(*first);
  WaitForDone(*second);
  EXPECT_NE(first->Flow.Value, 0u);
  EXPECT_NE(first->Flow.Value, second->Flow.Value);
  EXPECT_EQ(fakeicmp::FlowsSent(3), std::vector<std::uint32_t>(4, first->Flow.Value));
  EXPECT_EQ(fakeicmp::FlowsSent(4), std::vector<std::uint32_t>(4, second->Flow.Value));
}

TEST_F(WorkerTest, EachQueryModeGivesEveryQueryAFlowOfItsOwnAndEveryHopTheSameSeries) {
  constexpr std::int32_t kQueries = 16;
  for (std::uint8_t ttl : {3, 4}) fakeicmp::SetScript(ttl, {Reply(kHopA, 1)});
  const HopFlow flow{0xffff0000u | 0xfffeu, HopFlow::Mode::EachQuery};
  auto first = StartOnFlow(3, kQueries, flow);
  auto second = StartOnFlow(4, kQueries, flow);
  WaitForDone(*first);
  WaitForDone(*second);
  const std::vector<std::uint32_t> flows = fakeicmp::FlowsSent(3);
  ASSERT_EQ(flows.size(), static_cast<std::size_t>(kQueries));
  EXPECT_EQ(flows.front(), flow.Value);
  EXPECT_EQ(fakeicmp::FlowsSent(4), flows);
  std::set<std::uint32_t> sums;
  for (std::uint32_t value : flows) {
    EXPECT_NE(value, 0u);
    sums.insert((value & 0xffffu) % 0xffffu);  // the identifier and sequence sum the helper takes
  }
  EXPECT_EQ(sums.size(), flows.size());
}

TEST(HopFlowTest, EachQueryFlowsHaveDistinctSumsUpToTheLastQuery) {
  for (std::uint32_t value : {1u, 0xfffeu, 0xffffu, 0x12345678u, 0xffffffffu}) {
    const HopFlow flow{value, HopFlow::Mode::EachQuery};
    std::vector<bool> seen(0xffff, false);
    for (std::int32_t query = 0; query < TEnhTrace::MaxQueryCount; ++query) {
      const std::uint32_t sum = (flow.OfQuery(query) & 0xffffu) % 0xffffu;
      ASSERT_FALSE(seen[sum]) << "value " << value << " query " << query;
      seen[sum] = true;
    }
    const HopFlow one{value};
    EXPECT_EQ(one.OfQuery(0), value);
    EXPECT_EQ(one.OfQuery(TEnhTrace::MaxQueryCount - 1), value);
  }
}

}  // namespace
