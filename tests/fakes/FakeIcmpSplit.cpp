// The scripted helper with the split request: every entry point of the fake
// module, and the start, descriptor and take of a request besides. It answers
// from the fake's own state (it links the fake), so the controls of
// FakeIcmp.h steer it as they steer the fake module.
#include <netinet/in.h>

#include <cstdint>
#include <type_traits>

#include "platform/IcmpApi.h"
#include "tests/fakes/FakeIcmpEntries.h"

namespace entries = fakeicmp::entries;

extern "C" {

platform::HANDLE IcmpCreateFile() { return entries::CreateFile(); }

int IcmpCloseHandle(platform::HANDLE icmpHandle) { return entries::CloseHandle(icmpHandle); }

int IcmpCancelHandle(platform::HANDLE icmpHandle) { return entries::CancelHandle(icmpHandle); }

int IcmpSetFlow(platform::HANDLE icmpHandle, std::uint32_t flow) { return entries::SetFlow(icmpHandle, flow); }

int IcmpKeepFlowIdentifier(platform::HANDLE icmpHandle, int keep) {
  return entries::KeepFlowIdentifier(icmpHandle, keep);
}

std::uint32_t IcmpSendEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                           std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
  return entries::SendEcho(icmpHandle, destinationAddress, requestData, requestSize, requestOptions, replyBuffer,
                           replySize, timeout);
}

int IcmpStartEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                  std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions) {
  return entries::StartEcho(icmpHandle, destinationAddress, requestData, requestSize, requestOptions);
}

int Icmp6StartEcho(platform::HANDLE icmpHandle, const sockaddr_in6* sourceAddress,
                   const sockaddr_in6* destinationAddress, void* requestData, std::uint16_t requestSize,
                   platform::IP_OPTION_INFORMATION* requestOptions) {
  return entries::StartEcho6(icmpHandle, sourceAddress, destinationAddress, requestData, requestSize,
                             requestOptions);
}

int IcmpEchoDescriptor(platform::HANDLE icmpHandle) { return entries::EchoDescriptor(icmpHandle); }

std::uint32_t IcmpTakeEcho(platform::HANDLE icmpHandle, void* replyBuffer, std::uint32_t replySize, int timedOut) {
  return entries::TakeEcho(icmpHandle, replyBuffer, replySize, timedOut);
}

#include "tests/fakes/FakeProberExports.h"

}  // extern "C"

// The exports keep the shapes the echo client looks them up as.
static_assert(std::is_same_v<decltype(&IcmpCreateFile), platform::IcmpCreateFileProc>);
static_assert(std::is_same_v<decltype(&IcmpCloseHandle), platform::IcmpCloseHandleProc>);
static_assert(std::is_same_v<decltype(&IcmpSendEcho), platform::IcmpSendEchoProc>);
static_assert(std::is_same_v<decltype(&IcmpCancelHandle), platform::IcmpCancelHandleProc>);
static_assert(std::is_same_v<decltype(&IcmpSetFlow), platform::IcmpSetFlowProc>);
static_assert(std::is_same_v<decltype(&IcmpKeepFlowIdentifier), platform::IcmpKeepFlowIdentifierProc>);
static_assert(std::is_same_v<decltype(&IcmpStartEcho), platform::IcmpStartEchoProc>);
static_assert(std::is_same_v<decltype(&Icmp6StartEcho), platform::Icmp6StartEchoProc>);
static_assert(std::is_same_v<decltype(&IcmpEchoDescriptor), platform::IcmpEchoDescriptorProc>);
static_assert(std::is_same_v<decltype(&IcmpTakeEcho), platform::IcmpTakeEchoProc>);
