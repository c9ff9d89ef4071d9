// Run-time loading of a shared library and lookup of its entry points by name
// (over dlopen, dlsym and dlclose).
#pragma once

namespace platform {

using HMODULE = void*;

// Loads the module; null when it cannot be loaded.
HMODULE LoadLibraryA(const char* fileName) noexcept;
// The entry point of that name; null when the module has none.
void* GetProcAddress(HMODULE module, const char* procName) noexcept;
// Drops one reference to the module; non-zero on success.
int FreeLibrary(HMODULE module) noexcept;

namespace testing {
// Modules loaded through LoadLibraryA and not yet freed, in the whole process.
int LoadedModuleCount() noexcept;
}  // namespace testing

}  // namespace platform
