// The scripted helper's entry points as plain functions, for the two module
// files that export them: the fake itself (FakeIcmp.cpp, which owns the state)
// and the one that adds the split request (FakeIcmpSplit.cpp). Each exported
// entry point is a call to one of these, so both modules answer from the one
// state. Not for tests: they go through the echo client or the module.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/IcmpApi.h"

namespace fakeicmp::entries {

platform::HANDLE CreateFile();
int CloseHandle(platform::HANDLE icmpHandle);
std::uint32_t SendEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                       std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions,
                       void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout);
int CancelHandle(platform::HANDLE icmpHandle);
int SetFlow(platform::HANDLE icmpHandle, std::uint32_t flow);
int KeepFlowIdentifier(platform::HANDLE icmpHandle, int keep);

// The split request.
int StartEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
              std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions);
int StartEcho6(platform::HANDLE icmpHandle, const sockaddr_in6* sourceAddress,
               const sockaddr_in6* destinationAddress, void* requestData, std::uint16_t requestSize,
               platform::IP_OPTION_INFORMATION* requestOptions);
int EchoDescriptor(platform::HANDLE icmpHandle);
std::uint32_t TakeEcho(platform::HANDLE icmpHandle, void* replyBuffer, std::uint32_t replySize, int timedOut);

// The prober.
platform::HANDLE OpenProber(int family);
int ProberDescriptor(platform::HANDLE prober);
int ProberSend(platform::HANDLE prober, const sockaddr* destination, std::uint32_t destinationSize, void* requestData,
               std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions, std::uint32_t flow,
               std::uint16_t sequence, platform::ICMP_PROBE_SENT* sent);
std::uint32_t ProberTake(platform::HANDLE prober, void* replyBuffer, std::uint32_t replySize,
                         platform::ICMP_PROBE_ANSWER* answer);

}  // namespace fakeicmp::entries
