// Run-time loading of shared libraries over dlopen, dlsym and dlclose.
#include "platform/Module.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<int> loadedModules{0};

// The object that `symbol` belongs to, or null.
const link_map* OwnerOf(void* symbol) noexcept {
  Dl_info info{};
  link_map* owner = nullptr;
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) return nullptr;
  return owner;
}
}  // namespace

HMODULE LoadLibraryA(const char* fileName) noexcept {
  // dlopen takes an empty name for the program itself; a module name it is not.
  if (fileName == nullptr || *fileName == '\0') return nullptr;
  HMODULE module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) loadedModules.fetch_add(1, std::memory_order_relaxed);
  return module;
}

void* GetProcAddress(HMODULE module, const char* procName) noexcept {
  if (module == nullptr || procName == nullptr) return nullptr;
  dlerror();
  void* symbol = dlsym(module, procName);
  if (symbol == nullptr) return nullptr;
  // dlsym also searches the libraries the module depends on; only the
  // module's own exports count as its entry points.
  link_map* self = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &self) != 0 || OwnerOf(symbol) != self) return nullptr;
  return symbol;
}

int FreeLibrary(HMODULE module) noexcept {
  if (module == nullptr) return 0;
  if (dlclose(module) != 0) return 0;
  loadedModules.fetch_sub(1, std::memory_order_relaxed);
  return 1;
}

namespace testing {
int LoadedModuleCount() noexcept { return loadedModules.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace platform
