// A helper module that lacks the IcmpSendEcho entry point.
#include "platform/IcmpApi.h"

extern "C" {

platform::HANDLE IcmpCreateFile() { return reinterpret_cast<platform::HANDLE>(std::uintptr_t{1}); }

int IcmpCloseHandle(platform::HANDLE) { return 1; }

}  // extern "C"
