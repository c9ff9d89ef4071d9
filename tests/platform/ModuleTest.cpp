/*
 * Drives the module calls on a real shared library: load it, look up an entry point, call it and
 * free it. The dynamic loader is asked separately whether the library is really mapped. The count
 * of loaded modules carries over from test to test, so each test must free what it loads or a
 * later exact count fails.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/IcmpApi.h"
#include "platform/Module.h"
#include "tests/fakes/FakeIcmp.h"

namespace {

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD finds a library only if it is already loaded, but success still takes a reference,
  // which the dlclose below gives back.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(Module, LoadsLooksUpAndUnloads) {
  const std::string path = fakeicmp::MissingEntryModulePath();
  // Were the library already loaded, the checks after loading and freeing would prove nothing.
  ASSERT_FALSE(IsLoaded(path));
  platform::HMODULE module = platform::LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_EQ(platform::testing::LoadedModuleCount(), 1);
  auto create = reinterpret_cast<platform::IcmpCreateFileProc>(platform::GetProcAddress(module, "IcmpCreateFile"));
  ASSERT_NE(create, nullptr);
  EXPECT_NE(create(), platform::INVALID_HANDLE_VALUE);
  EXPECT_NE(platform::FreeLibrary(module), 0);
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_EQ(platform::testing::LoadedModuleCount(), 0);
}

// This process also holds the scripted helper, which does export IcmpSendEcho:
// a module's entry points are its own exports, not those of the process.
TEST(Module, FindsOnlyTheModulesOwnEntryPoints) {
  // Makes sure the name can be found in the process, so the null result below has meaning.
  ASSERT_NE(dlsym(RTLD_DEFAULT, "IcmpSendEcho"), nullptr);
  platform::HMODULE module = platform::LoadLibraryA(fakeicmp::MissingEntryModulePath().c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(platform::GetProcAddress(module, "IcmpSendEcho"), nullptr);
  // dlsym on a handle also searches the libraries the module depends on, so a plain look-up could
  // find the C library's malloc.
  EXPECT_EQ(platform::GetProcAddress(module, "malloc"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(module, nullptr), nullptr);
  platform::FreeLibrary(module);
}

TEST(Module, WhatCannotBeLoaded) {
  for (const char* name : {"/nonexistent/libhalvoro-icmp.so", "", "icmp.dll"}) {
    EXPECT_EQ(platform::LoadLibraryA(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(platform::LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(platform::testing::LoadedModuleCount(), 0);
  EXPECT_EQ(platform::GetProcAddress(nullptr, "IcmpSendEcho"), nullptr);
  EXPECT_EQ(platform::FreeLibrary(nullptr), 0);
}

}  // namespace
