// The ICMP helper library's interface: the records it reads and writes and the
// shapes of its three entry points. The echo client loads the helper at run time
// and looks the entry points up by name, so this header is all the two share.
#pragma once

#include <cstdint>

namespace platform {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Options sent with a request and reported with a reply. 8 bytes on every build:
// the options pointer is a 32-bit slot that nobody follows.
struct IP_OPTION_INFORMATION {
  std::uint8_t Ttl;
  std::uint8_t Tos;
  std::uint8_t Flags;        // 0x02: don't fragment
  std::uint8_t OptionsSize;
  std::uint32_t OptionsData;
};
static_assert(sizeof(IP_OPTION_INFORMATION) == 8);

// One reply record as the helper writes it at the start of the reply buffer.
// 28 bytes on every build: the two pointer slots are 32-bit fields.
struct ICMP_ECHO_REPLY {
  std::uint32_t Address;        // node that answered, network byte order
  std::uint32_t Status;         // IP_STATUS code of this reply
  std::uint32_t RoundTripTime;  // milliseconds
  std::uint16_t DataSize;       // bytes of reply data
  std::uint16_t Reserved;
  std::uint32_t Data;           // offset of the reply data in the reply buffer
  IP_OPTION_INFORMATION Options;
};
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);

constexpr std::uint8_t IP_FLAG_DF = 0x02;

// IP_STATUS codes.
enum : std::uint32_t {
  IP_SUCCESS = 0,
  IP_BUF_TOO_SMALL = 11001,
  IP_DEST_NET_UNREACHABLE = 11002,
  IP_DEST_HOST_UNREACHABLE = 11003,
  IP_DEST_PROT_UNREACHABLE = 11004,
  IP_DEST_PORT_UNREACHABLE = 11005,
  IP_NO_RESOURCES = 11006,
  IP_BAD_OPTION = 11007,
  IP_HW_ERROR = 11008,
  IP_PACKET_TOO_BIG = 11009,
  IP_REQ_TIMED_OUT = 11010,
  IP_BAD_REQ = 11011,
  IP_BAD_ROUTE = 11012,
  IP_TTL_EXPIRED_TRANSIT = 11013,
  IP_TTL_EXPIRED_REASSEM = 11014,
  IP_PARAM_PROBLEM = 11015,
  IP_SOURCE_QUENCH = 11016,
  IP_OPTION_TOO_BIG = 11017,
  IP_BAD_DESTINATION = 11018,
  IP_ADDR_DELETED = 11019,
  IP_SPEC_MTU_CHANGE = 11020,
  IP_MTU_CHANGE = 11021,
  IP_UNLOAD = 11022,
  IP_GENERAL_FAILURE = 11050,
  IP_PENDING = 11255,
};

// Entry points, exported with C linkage under these names.
using IcmpCreateFileProc = HANDLE (*)();
using IcmpCloseHandleProc = int (*)(HANDLE IcmpHandle);
using IcmpSendEchoProc = std::uint32_t (*)(HANDLE IcmpHandle, std::uint32_t DestinationAddress,
                                           void* RequestData, std::uint16_t RequestSize,
                                           IP_OPTION_INFORMATION* RequestOptions, void* ReplyBuffer,
                                           std::uint32_t ReplySize, std::uint32_t Timeout);

}  // namespace platform
