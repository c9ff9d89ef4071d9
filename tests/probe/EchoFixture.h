// The echo client's test bench: the scripted helper as its module and a table
// as the name service, with the lab-like names the tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Module.h"
#include "platform/WinSock.h"
#include "probe/EnhIcmp.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"

class EchoBench : public ::testing::Test {
 protected:
  EchoBench() : names_(table_) {
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
    table_.AddForward("dest.lab", "dest.lab", "10.0.0.7");
    table_.AddReverse("10.0.0.7", "dest.lab");
    table_.AddReverse("10.0.0.1", "router1.lab");
  }
  ~EchoBench() override {
    platform::testing::FailWSAStartup(0);
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(TEnhICMP::DefaultModuleFileName());
  }

  // Nothing that an echo client acquired outlives it.
  static void ExpectNothingHeld() {
    EXPECT_EQ(platform::testing::StartupCount(), 0);
    EXPECT_EQ(platform::testing::LoadedModuleCount(), 0);
    auto counters = fakeicmp::GetCounters();
    EXPECT_EQ(counters.created, counters.closed);
  }

  fakenames::TableNameService table_;
  fakenames::ScopedNameService names_;
};
