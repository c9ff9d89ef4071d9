// IP_STATUS codes for what an echo request met: the ICMP type and code of the
// answer, or the system error of a failed call.
#pragma once

#include <cstdint>

namespace platform::icmp {

// The Status of a reply record for an answer of this ICMP type and code.
std::uint32_t StatusOfAnswer(std::uint8_t type, std::uint8_t code) noexcept;

// The same for an ICMPv6 answer.
std::uint32_t StatusOfAnswer6(std::uint8_t type, std::uint8_t code) noexcept;

// The thread's last error for a send (or socket set-up) that failed with errno `err`.
std::uint32_t StatusOfSystemError(int err) noexcept;

}  // namespace platform::icmp
