/*
 * Checks what constructing and destroying a TEnhICMP acquires, in which order it lets go, and what
 * a failed construction reports and gives back. The fixture points the client at the scripted
 * module; a test then makes one step fail or changes the module name, and reads the counts of
 * Winsock start-ups, loaded modules and handles. Clients live in an inner block, a unique_ptr or a
 * temporary, so that they are gone before the final counts are read.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>

#include "tests/probe/EchoFixture.h"

namespace {

using fakeicmp::Reply;

class Construction : public EchoBench {};

TEST_F(Construction, StartsWithTheDefaultsAndAnOpenHandle) {
  {
    TEnhICMP echo;
    EXPECT_NE(echo.IcmpHandle, platform::INVALID_HANDLE_VALUE);
    EXPECT_NE(echo.IcmpLibrary, nullptr);
    EXPECT_EQ(echo.DataSize, 32);
    EXPECT_EQ(echo.TTL, 64);
    EXPECT_EQ(echo.Timeout, 4000u);
    EXPECT_EQ(echo.IPFlags, 0);
    EXPECT_EQ(echo.IPAddress, 0u);
    EXPECT_FALSE(echo.Resolved);
    EXPECT_EQ(echo.LastError, 0);
    EXPECT_EQ(echo.ErrorText, "");
    EXPECT_EQ(echo.Address, "");
    EXPECT_EQ(echo.HostName, "");
    EXPECT_EQ(echo.HostIP, "");
    const platform::ICMP_ECHO_REPLY zero{};
    // Comparing the raw bytes covers the whole reply structure at once, without naming its fields.
    EXPECT_EQ(std::memcmp(&echo.Reply, &zero, sizeof zero), 0);
    EXPECT_EQ(platform::testing::StartupCount(), 1);
    EXPECT_EQ(platform::testing::LoadedModuleCount(), 1);
    EXPECT_EQ(fakeicmp::GetCounters().created, 1);
  }
  EXPECT_EQ(fakeicmp::GetCounters().closed, 1);
  ExpectNothingHeld();
}

// The handle goes first, while the module that gave it is still loaded and
// Windows Sockets still started.
TEST_F(Construction, DestructionClosesTheHandleBeforeReleasingTheRest) {
  // The observer captures nothing, so it hands its readings over through statics. A value still at
  // -1 afterwards would mean that it never ran.
  static int startupsAtClose = -1;
  static int modulesAtClose = -1;
  fakeicmp::SetCloseObserver([] {
    startupsAtClose = platform::testing::StartupCount();
    modulesAtClose = platform::testing::LoadedModuleCount();
  });
  { TEnhICMP echo; }
  EXPECT_EQ(fakeicmp::GetCounters().closed, 1);
  EXPECT_EQ(startupsAtClose, 1);
  EXPECT_EQ(modulesAtClose, 1);
  ExpectNothingHeld();
}

// Each client holds its own handle and its own Winsock start-up, hence the count of 2. Destroying
// the first must leave the second able to resolve and ping.
TEST_F(Construction, EchoClientsComeAndGoIndependently) {
  auto first = std::make_unique<TEnhICMP>();
  auto second = std::make_unique<TEnhICMP>();
  EXPECT_NE(first->IcmpHandle, second->IcmpHandle);
  EXPECT_EQ(platform::testing::StartupCount(), 2);
  first.reset();
  fakeicmp::SetDefault(Reply("10.0.0.7", 3));
  second->SetAddress("10.0.0.7");
  EXPECT_EQ(second->Ping(), 1u);
  EXPECT_EQ(second->LastError, 0);
  second.reset();
  ExpectNothingHeld();
}

// The arrange function runs inside the test body, because the fixture's constructor resets the
// module name and the fakes and would undo anything arranged earlier. The name also becomes part
// of the test's name, so it must be unique and free of punctuation.
struct FailureCase {
  const char* name;
  std::function<void()> arrange;
  const char* message;
};

// GoogleTest finds this by argument-dependent look-up and prints the case's name instead of its
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ConstructionFailure : public EchoBench, public ::testing::WithParamInterface<FailureCase> {};

// A constructor that throws gets no destructor call for its object, so it has to release by itself
// whatever it had acquired. No case gets as far as a created handle, so that count stays 0.
TEST_P(ConstructionFailure, RaisesItsMessageAndReleasesWhatItAcquired) {
  GetParam().arrange();
  try {
    TEnhICMP echo;
    ADD_FAILURE() << "construction succeeded";
  } catch (const TICMPException& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
    EXPECT_EQ(e.Message(), GetParam().message);
  }
  ExpectNothingHeld();
  EXPECT_EQ(fakeicmp::GetCounters().created, 0);
}

// A missing file, an empty name and a readable file that is no shared library all end in the same
// message. HandleFails gets furthest: Winsock is started and the module loaded, and both must be
// given back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstructionFailure,
    ::testing::Values(
        FailureCase{"WinsockFails", [] { platform::testing::FailWSAStartup(10091); }, "Error initialising Winsock"},
        FailureCase{"ModuleMissing", [] { TEnhICMP::SetModuleFileName("/nonexistent/libhalvoro-icmp.so"); },
                    "Unable to register icmp.dll"},
        FailureCase{"ModuleNameEmpty", [] { TEnhICMP::SetModuleFileName(""); }, "Unable to register icmp.dll"},
        FailureCase{"NotAModule", [] { TEnhICMP::SetModuleFileName("/proc/self/status"); },
                    "Unable to register icmp.dll"},
        FailureCase{"EntryPointMissing", [] { TEnhICMP::SetModuleFileName(fakeicmp::MissingEntryModulePath()); },
                    "Error loading icmp.dll functions"},
        FailureCase{"HandleFails", [] { fakeicmp::FailCreate(true); }, "Unable to get ping handle"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(Construction, AModuleWithoutAllEntryPointsIsUnloadedAgain) {
  TEnhICMP::SetModuleFileName(fakeicmp::MissingEntryModulePath());
  EXPECT_THROW(TEnhICMP(), TICMPException);
  // RTLD_NOLOAD loads nothing: it yields a handle only if the module is still in the process. Such
  // a handle counts as a reference of its own, hence the dlclose below.
  void* stillThere = dlopen(fakeicmp::MissingEntryModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(stillThere, nullptr);
  if (stillThere != nullptr) dlclose(stillThere);
}

// A failed start-up is not ended: the start-up the test holds itself survives.
TEST_F(Construction, AFailedStartupIsNotFollowedByACleanup) {
  platform::WSADATA data;
  ASSERT_EQ(platform::WSAStartup(0x0101, &data), 0);
  // Set after the test's own start-up, which would otherwise fail as well. That start-up puts the
  // count at 1; a cleanup by the failed client would bring it down to 0.
  platform::testing::FailWSAStartup(10091);
  EXPECT_THROW(TEnhICMP(), TICMPException);
  EXPECT_EQ(platform::testing::StartupCount(), 1);
  EXPECT_EQ(platform::testing::LoadedModuleCount(), 0);
  platform::WSACleanup();
}

// The name is read anew by each construction: the same process fails with the first name and
// succeeds once the second is set.
TEST_F(Construction, LoadsTheModuleThatIsSetAtConstruction) {
  TEnhICMP::SetModuleFileName("/nonexistent/libhalvoro-icmp.so");
  EXPECT_EQ(TEnhICMP::ModuleFileName(), "/nonexistent/libhalvoro-icmp.so");
  EXPECT_THROW(TEnhICMP(), TICMPException);
  TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
  EXPECT_NO_THROW(TEnhICMP());
}

TEST_F(Construction, DefaultModuleIsTheHelperBesideTheProgram) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string program(self, static_cast<std::size_t>(length));
  std::string folder = program.substr(0, program.rfind('/'));
  // The expected path is not normalised: a program in /opt/x/bin gives
  // /opt/x/bin/../lib/halvoro/libhalvoro-icmp.so.
  EXPECT_EQ(TEnhICMP::DefaultModuleFileName(), folder + "/../lib/halvoro/libhalvoro-icmp.so");
}

}  // namespace
