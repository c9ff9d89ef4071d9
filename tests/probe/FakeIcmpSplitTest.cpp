// The scripted helper's split request (start, descriptor, take), loaded as
// the echo client loads a helper, steered by the fake's own controls.
#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/IcmpApi.h"
#include "platform/Kernel.h"
#include "platform/Module.h"
#include "tests/WaitLimit.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"

namespace {

using fakeicmp::Failure;
using fakeicmp::Held;
using fakeicmp::Outcome;
using fakeicmp::Reply;
using namespace platform;

constexpr std::uint8_t kTtl = 5;
// Twice the wait limit, so a poll bounded by that limit gives up long before such an outcome falls
// due. SplitEnds also compares delayMs with this value to recognise the cases that must still be
// pending after the start.
constexpr std::uint32_t kNever = testwait::kLimitMs * 2;  // a delay no test outlives

// Changes only the delay, on its own copy, so it nests with Held and Reply and keeps the address,
// status and hold already set.
Outcome Delayed(Outcome outcome, std::uint32_t ms) {
  outcome.delayMs = ms;
  return outcome;
}

// Whether `fd` is readable now (0) or within the wait limit.
bool Readable(int fd, int waitMs = 0) {
  // A poll that times out (0) or fails (-1) counts as not readable. So does one that returns 1
  // with only POLLERR, POLLHUP or POLLNVAL set, which is why revents is looked at separately.
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, waitMs) == 1 && (entry.revents & POLLIN) != 0;
}
bool BecomesReadable(int fd) { return Readable(fd, testwait::kLimitMs); }

struct Taken {
  std::uint32_t count = 0;
  std::uint32_t error = 0;
  // Zeroed up front, so bytes that a take leaves alone still compare equal when a test matches the
  // whole array against another buffer.
  std::array<unsigned char, 64> buffer{};
  ICMP_ECHO_REPLY Record() const {
    ICMP_ECHO_REPLY record{};
    // Copied out because a byte array gives no alignment promise for ICMP_ECHO_REPLY, and reading
    // it through a cast pointer would break the aliasing rules.
    std::memcpy(&record, buffer.data(), sizeof record);
    return record;
  }
};

// Loads the split module and opens one handle for each test. The constructor only gathers the
// entries and the handle, SetUp checks them, and the destructor copes with a load that stopped
// halfway.
class SplitHelper : public ::testing::Test {
 protected:
  SplitHelper() {
    // Comes before the handle is made, so that a script or counts from an earlier test cannot
    // reach this one: the tests expect exact totals, such as sent being 2.
    fakeicmp::Reset();
    module_ = LoadLibraryA(fakeicmp::SplitModulePath().c_str());
    // A failed load leaves the entries null and the handle invalid. SetUp reports that, since
    // GoogleTest's fatal assertions cannot be used in a constructor.
    if (module_ == nullptr) return;
    create = Look<IcmpCreateFileProc>("IcmpCreateFile");
    close = Look<IcmpCloseHandleProc>("IcmpCloseHandle");
    send = Look<IcmpSendEchoProc>("IcmpSendEcho");
    cancel = Look<IcmpCancelHandleProc>("IcmpCancelHandle");
    setFlow = Look<IcmpSetFlowProc>("IcmpSetFlow");
    keep = Look<IcmpKeepFlowIdentifierProc>("IcmpKeepFlowIdentifier");
    start = Look<IcmpStartEchoProc>("IcmpStartEcho");
    start6 = Look<Icmp6StartEchoProc>("Icmp6StartEcho");
    descriptor = Look<IcmpEchoDescriptorProc>("IcmpEchoDescriptor");
    take = Look<IcmpTakeEchoProc>("IcmpTakeEcho");
    if (create != nullptr) handle = create();
  }
  ~SplitHelper() override {
    // The close must come before FreeLibrary, because the pointer leads into the module's code.
    if (close != nullptr && handle != INVALID_HANDLE_VALUE) close(handle);
    if (module_ != nullptr) FreeLibrary(module_);
    fakeicmp::Reset();
  }
  void SetUp() override {
    ASSERT_NE(module_, nullptr);
    // A missing entry ends the test here, before its body could call through a null pointer.
    for (void* entry : {reinterpret_cast<void*>(create), reinterpret_cast<void*>(close),
                        reinterpret_cast<void*>(send), reinterpret_cast<void*>(cancel),
                        reinterpret_cast<void*>(setFlow), reinterpret_cast<void*>(keep),
                        reinterpret_cast<void*>(start), reinterpret_cast<void*>(start6),
                        reinterpret_cast<void*>(descriptor), reinterpret_cast<void*>(take)})
      ASSERT_NE(entry, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }

  template <typename Proc>
  Proc Look(const char* name) {
    return reinterpret_cast<Proc>(GetProcAddress(module_, name));
  }

  // Starts a request with kTtl and the usual payload; the start's result.
  int Start(std::uint8_t ttl = kTtl) {
    IP_OPTION_INFORMATION options{};
    options.Ttl = ttl;
    // Tos and Flags get values other than zero so that StartKeepsTheBookOfTheBlockingRequest can
    // see them arrive in the recorded request.
    options.Tos = 0x20;
    options.Flags = IP_FLAG_DF;
    return start(handle, fakenames::AddressOf("10.0.0.7"), payload_.data(),
                 static_cast<std::uint16_t>(payload_.size()), &options);
  }
  Taken Take(bool timedOut = false, std::uint32_t size = 64) {
    Taken taken;
    // Cleared first, so that a code left by an earlier call cannot pass for this take's reason.
    // The code is kept only when count is 0; after a success error stays 0, whatever the last
    // error holds.
    SetLastError(0);
    taken.count = take(handle, taken.buffer.data(), size, timedOut ? 1 : 0);
    taken.error = taken.count == 0 ? GetLastError() : 0;
    return taken;
  }

  HMODULE module_ = nullptr;
  // Parentheses matter here: std::string{8, 'X'} would be a string of two characters instead of
  // eight.
  std::string payload_ = std::string(8, 'X');
  IcmpCreateFileProc create = nullptr;
  IcmpCloseHandleProc close = nullptr;
  IcmpSendEchoProc send = nullptr;
  IcmpCancelHandleProc cancel = nullptr;
  IcmpSetFlowProc setFlow = nullptr;
  IcmpKeepFlowIdentifierProc keep = nullptr;
  IcmpStartEchoProc start = nullptr;
  Icmp6StartEchoProc start6 = nullptr;
  IcmpEchoDescriptorProc descriptor = nullptr;
  IcmpTakeEchoProc take = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// The plain fake keeps to the blocking request: the echo client falls back
// to it there.
TEST(FakeModules, OnlyTheSplitModuleOffersTheSplitRequest) {
  HMODULE plain = LoadLibraryA(fakeicmp::FakeModulePath().c_str());
  ASSERT_NE(plain, nullptr);
  for (const char* name : {"IcmpStartEcho", "Icmp6StartEcho", "IcmpEchoDescriptor", "IcmpTakeEcho"})
    EXPECT_EQ(GetProcAddress(plain, name), nullptr) << name;
  // Shows that the module does export its entries, so the nulls above mean that the split request
  // is absent and not that the lookup fails for everything.
  EXPECT_NE(GetProcAddress(plain, "IcmpSendEcho"), nullptr);
  FreeLibrary(plain);
}

// What a take gives once the script's outcome had its way.
struct EndCase {
  const char* name;
  Outcome outcome;
  // What is done between the start and the final take. WaitReady does nothing and fits only
  // outcomes that become ready by themselves.
  enum class Step { WaitReady, ReleaseHold, ResetHold, Cancel } step;
  std::uint32_t count;  // of the take after the step
  std::uint32_t error;  // the take's reason when count is 0
  // Used for the final take alone. One byte less than the record's size is enough to get
  // IP_BUF_TOO_SMALL.
  std::uint32_t replySize = 64;
  int aborted = 0;
};

class SplitEnds : public SplitHelper, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SplitEnds, TakeGivesTheOutcomeOnceTheDescriptorIsReadable) {
  const EndCase& c = GetParam();
  // The script has to be in place before the start, because the start draws the outcome.
  fakeicmp::SetScript(kTtl, {c.outcome});
  ASSERT_EQ(Start(), 1);
  const int fd = descriptor(handle);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 1);
  EXPECT_EQ(fakeicmp::GetCounters().held, c.outcome.hold ? 1 : 0);
  // Only outcomes that cannot become ready by themselves in time are probed early. For an
  // immediate reply or a 30 ms delay the answer would depend on how fast the test runs. The early
  // take must leave the request alive, with the same descriptor.
  if (c.outcome.hold || c.outcome.delayMs == kNever) {
    EXPECT_FALSE(Readable(fd));
    const Taken early = Take();
    EXPECT_EQ(early.count, 0u);
    EXPECT_EQ(early.error, IP_PENDING);
    EXPECT_EQ(descriptor(handle), fd);  // still waits
  }
  switch (c.step) {
    case EndCase::Step::WaitReady: break;
    case EndCase::Step::ReleaseHold: fakeicmp::ReleaseHeld(); break;
    case EndCase::Step::ResetHold: fakeicmp::Reset(); break;
    case EndCase::Step::Cancel: ASSERT_EQ(cancel(handle), 1); break;
  }
  // Holds for every case: release, reset and cancel each drop the hold, and the WaitReady cases
  // never had one.
  EXPECT_EQ(fakeicmp::GetCounters().held, 0);
  // A cancel makes the descriptor readable too, so one wait serves for a reply, a failure and an
  // abort alike.
  ASSERT_TRUE(BecomesReadable(fd));
  const Taken taken = Take(false, c.replySize);
  EXPECT_EQ(taken.count, c.count);
  EXPECT_EQ(taken.error, c.error);
  if (c.count == 1) {
    const ICMP_ECHO_REPLY record = taken.Record();
    EXPECT_EQ(record.Address, c.outcome.address);
    EXPECT_EQ(record.Status, c.outcome.status);
    EXPECT_EQ(record.RoundTripTime, c.outcome.rtt);
    EXPECT_EQ(record.DataSize, payload_.size());
    // Data is an offset from the start of the buffer, not a pointer. The payload follows the
    // record directly, which the memcmp below relies on.
    EXPECT_EQ(record.Data, sizeof record);
    EXPECT_EQ(std::memcmp(taken.buffer.data() + sizeof record, payload_.data(), payload_.size()), 0);
  }
  // The request has ended.
  EXPECT_EQ(descriptor(handle), -1);
  // A take that failed has used up the request as well. In bufferTooSmall the reply is lost: a
  // second take with the full 64 bytes gets IP_BAD_REQ, not the record.
  EXPECT_EQ(Take().error, IP_BAD_REQ);
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
  EXPECT_EQ(fakeicmp::GetCounters().held, 0);
  EXPECT_EQ(fakeicmp::GetCounters().aborted, c.aborted);
}

// Take slowThenCancelled: its delay is twice the wait limit, so the early take gives IP_PENDING
// and only the cancel can make the descriptor readable in time. The final take then gives count 0
// with ERROR_OPERATION_ABORTED, and aborted is 1. The names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitEnds,
    ::testing::Values(
        EndCase{"reply", Reply("10.0.0.5", 3, IP_TTL_EXPIRED_TRANSIT), EndCase::Step::WaitReady, 1, 0},
        EndCase{"delayedReply", Delayed(Reply("10.0.0.7", 9), 30), EndCase::Step::WaitReady, 1, 0},
        EndCase{"failure", Failure(IP_DEST_HOST_UNREACHABLE), EndCase::Step::WaitReady, 0,
                IP_DEST_HOST_UNREACHABLE},
        EndCase{"bufferTooSmall", Reply("10.0.0.5", 3), EndCase::Step::WaitReady, 0, IP_BUF_TOO_SMALL,
                sizeof(ICMP_ECHO_REPLY) - 1},
        EndCase{"heldThenReleased", Held(Reply("10.0.0.5", 4)), EndCase::Step::ReleaseHold, 1, 0},
        EndCase{"heldThenReleasedThenDelayed", Held(Delayed(Reply("10.0.0.5", 4), 30)),
                EndCase::Step::ReleaseHold, 1, 0},
        EndCase{"heldThenReset", Held(Reply("10.0.0.5", 4)), EndCase::Step::ResetHold, 1, 0},
        EndCase{"heldThenCancelled", Held(Reply("10.0.0.5", 4)), EndCase::Step::Cancel, 0,
                ERROR_OPERATION_ABORTED, 64, 1},
        EndCase{"slowThenCancelled", Delayed(Reply("10.0.0.5", 4), kNever), EndCase::Step::Cancel, 0,
                ERROR_OPERATION_ABORTED, 64, 1}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(SplitHelper, OutcomeIsReadyOnlyAfterItsDelay) {
  fakeicmp::SetScript(kTtl, {Delayed(Reply("10.0.0.5", 1), 40)});
  // Read before the start, so the measured span covers the whole delay. Only the lower bound of 40
  // ms is checked, since a busy machine may wake the poll later.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Start(), 1);
  ASSERT_TRUE(BecomesReadable(descriptor(handle)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
  EXPECT_EQ(Take().count, 1u);
}

TEST_F(SplitHelper, TimedOutTakeEndsARequestWithoutAnswer) {
  fakeicmp::SetScript(kTtl, {Delayed(Reply("10.0.0.5", 1), kNever), Held(Reply("10.0.0.5", 1))});
  // One pass for each scripted outcome: the first is merely slow, the second is held. Neither can
  // be ready, so both must end the same way.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(Take().error, IP_PENDING);
    // Nothing but the flag differs from the take before: without it the request stays pending,
    // with it the request ends and its hold is dropped.
    const Taken taken = Take(true);
    EXPECT_EQ(taken.count, 0u);
    EXPECT_EQ(taken.error, IP_REQ_TIMED_OUT);
    EXPECT_EQ(descriptor(handle), -1);
    EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
    EXPECT_EQ(fakeicmp::GetCounters().held, 0);
  }
  // A ready answer is taken even when the caller's timeout passed as well.
  fakeicmp::SetScript(kTtl, {Reply("10.0.0.5", 2)});
  ASSERT_EQ(Start(), 1);
  ASSERT_TRUE(BecomesReadable(descriptor(handle)));
  EXPECT_EQ(Take(true).count, 1u);
}

TEST_F(SplitHelper, NothingWaitsBeforeTheFirstStart) {
  EXPECT_EQ(descriptor(handle), -1);
  const Taken taken = Take();
  EXPECT_EQ(taken.count, 0u);
  EXPECT_EQ(taken.error, IP_BAD_REQ);
  // The flag does not turn a missing request into a timed-out one.
  EXPECT_EQ(Take(true).error, IP_BAD_REQ);
}

TEST_F(SplitHelper, StartKeepsTheBookOfTheBlockingRequest) {
  ASSERT_EQ(setFlow(handle, 7), 1);
  ASSERT_EQ(keep(handle, 1), 1);
  // A TTL other than the default of kTtl shows that the value passed is the one recorded. Flow and
  // keep were set on the handle beforehand and must show up under this TTL.
  ASSERT_EQ(Start(9), 1);
  const auto counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.sent, 1);
  EXPECT_EQ(counters.inFlight, 1);
  const auto last = fakeicmp::GetLastRequest();
  EXPECT_EQ(last.destination, fakenames::AddressOf("10.0.0.7"));
  EXPECT_EQ(last.ttl, 9);
  EXPECT_EQ(last.size, payload_.size());
  EXPECT_TRUE(last.payloadAllX);
  EXPECT_EQ(last.tos, 0x20);
  EXPECT_EQ(last.flags, IP_FLAG_DF);
  EXPECT_EQ(fakeicmp::FlowsSent(9), std::vector<std::uint32_t>{7});
  EXPECT_EQ(fakeicmp::KeptSent(9), std::vector<bool>{true});
}

// The same outcome comes back in the same record whichever way it was asked for.
TEST_F(SplitHelper, TakeWritesTheRecordThatTheBlockingRequestWrites) {
  const Outcome outcome = Reply("10.0.0.5", 6, IP_TTL_EXPIRED_TRANSIT);
  // One outcome is enough for both requests, because a script repeats its last one.
  fakeicmp::SetScript(kTtl, {outcome});
  IP_OPTION_INFORMATION options{};
  options.Ttl = kTtl;
  std::array<unsigned char, 64> blocking{};
  ASSERT_EQ(send(handle, fakenames::AddressOf("10.0.0.7"), payload_.data(),
                 static_cast<std::uint16_t>(payload_.size()), &options, blocking.data(), blocking.size(), 1000),
            1u);
  ASSERT_EQ(Start(), 1);
  ASSERT_TRUE(BecomesReadable(descriptor(handle)));
  const Taken taken = Take();
  ASSERT_EQ(taken.count, 1u);
  // Compares all 64 bytes, payload and untouched tail included; both arrays began as zeros.
  EXPECT_EQ(taken.buffer, blocking);
}

TEST_F(SplitHelper, ANewRequestGivesUpTheOneWaiting) {
  fakeicmp::SetScript(kTtl, {Held(Reply("10.0.0.5", 1)), Reply("10.0.0.5", 2), Held(Reply("10.0.0.5", 3)),
                             Reply("10.0.0.5", 4)});
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(Start(), 1);  // takes the script's next outcome
  auto counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.sent, 2);
  EXPECT_EQ(counters.inFlight, 1);
  EXPECT_EQ(counters.held, 0);
  ASSERT_TRUE(BecomesReadable(descriptor(handle)));
  const Taken taken = Take();
  ASSERT_EQ(taken.count, 1u);
  // A round trip of 2 identifies the second outcome. The first, held with a round trip of 1, was
  // dropped by the second start, which is why sent is 2 but inFlight only 1.
  EXPECT_EQ(taken.Record().RoundTripTime, 2u);

  // A blocking request gives it up as well.
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(fakeicmp::GetCounters().held, 1);
  IP_OPTION_INFORMATION options{};
  options.Ttl = kTtl;
  std::array<unsigned char, 64> reply{};
  // Draws the fourth outcome, which is not held, so the call returns by itself. The third was held
  // by the start above and must be gone afterwards.
  ASSERT_EQ(send(handle, 0, nullptr, 0, &options, reply.data(), reply.size(), 1000), 1u);
  EXPECT_EQ(descriptor(handle), -1);
  counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.inFlight, 0);
  EXPECT_EQ(counters.held, 0);
}

// The descriptor stays the handle's, and an expiry of the request before
// does not make it readable for the next one.
TEST_F(SplitHelper, DescriptorIsReArmedForEachRequest) {
  fakeicmp::SetScript(kTtl, {Reply("10.0.0.5", 1), Delayed(Reply("10.0.0.5", 2), kNever)});
  ASSERT_EQ(Start(), 1);
  const int fd = descriptor(handle);
  ASSERT_TRUE(BecomesReadable(fd));
  ASSERT_EQ(Take().count, 1u);
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(descriptor(handle), fd);
  // The first outcome had made this same descriptor readable. Were that state not cleared, the
  // poll would succeed here although the second outcome is still kNever away.
  EXPECT_FALSE(Readable(fd));
  EXPECT_EQ(Take().error, IP_PENDING);
}

TEST_F(SplitHelper, CloseEndsTheRequestWaiting) {
  fakeicmp::SetScript(kTtl, {Held(Reply("10.0.0.5", 1))});
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(close(handle), 1);
  const auto counters = fakeicmp::GetCounters();
  // Keeps the destructor from closing the same handle a second time.
  handle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(counters.inFlight, 0);
  EXPECT_EQ(counters.held, 0);
  EXPECT_EQ(counters.closed, 1);
}

TEST_F(SplitHelper, StartAfterACancelFailsAtOnce) {
  // Nothing is waiting yet, but the handle remembers the cancel: the next start returns 0, counts
  // as aborted and leaves no request behind.
  ASSERT_EQ(cancel(handle), 1);
  SetLastError(0);
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(descriptor(handle), -1);
  const auto counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.aborted, 1);
  EXPECT_EQ(counters.inFlight, 0);
}

TEST_F(SplitHelper, IgnoredCancelLeavesAHeldRequestToTheRelease) {
  fakeicmp::IgnoreCancel(true);
  fakeicmp::SetScript(kTtl, {Held(Reply("10.0.0.5", 1))});
  ASSERT_EQ(Start(), 1);
  // An ignored cancel still returns 1, so its result does not tell whether the request ended. The
  // pending take below does.
  ASSERT_EQ(cancel(handle), 1);
  EXPECT_FALSE(Readable(descriptor(handle)));
  EXPECT_EQ(Take().error, IP_PENDING);
  fakeicmp::ReleaseHeld();
  ASSERT_TRUE(BecomesReadable(descriptor(handle)));
  EXPECT_EQ(Take().count, 1u);
}

TEST_F(SplitHelper, RefusesWhatItCannotSend) {
  SetLastError(0);
  EXPECT_EQ(start(reinterpret_cast<HANDLE>(std::uintptr_t{999}), 0, nullptr, 0, nullptr), 0);
  // For an unknown handle any error will do; the IPv6 start below is held to one particular code.
  EXPECT_NE(GetLastError(), 0u);
  // No IPv6 here, as the blocking side has none.
  sockaddr_in6 destination{};
  destination.sin6_family = AF_INET6;
  destination.sin6_addr = in6addr_loopback;
  SetLastError(0);
  EXPECT_EQ(start6(handle, nullptr, &destination, nullptr, 0, nullptr), 0);
  EXPECT_EQ(GetLastError(), IP_GENERAL_FAILURE);
  EXPECT_EQ(descriptor(handle), -1);
}

// A cancel from another thread wakes the thread that polls for the answer.
TEST_F(SplitHelper, CancelFromAnotherThreadWakesThePoller) {
  fakeicmp::SetScript(kTtl, {Held(Reply("10.0.0.5", 1))});
  ASSERT_EQ(Start(), 1);
  const int fd = descriptor(handle);
  // Both variables are written by the poller and read only after the join, which orders the
  // accesses, so they need no lock.
  bool woke = false;
  Taken taken;
  std::thread poller([&] {
    woke = BecomesReadable(fd);
    taken = Take();
  });
  // May run before the poller reaches its poll. The test holds either way, because the descriptor
  // stays readable until the take.
  ASSERT_EQ(cancel(handle), 1);
  poller.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(taken.error, ERROR_OPERATION_ABORTED);
}

}  // namespace
