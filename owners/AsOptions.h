// The two command-line options that say where the IP-to-AS look-ups go,
// --as-zone ZONE and --as-server ADDR, as both programs take them: the checks
// of their values and what a command line that fails them is told (one line,
// without the program name).
#pragma once

#include <string>
#include <string_view>

namespace asinfo {

// A name server as an address: "192.0.2.53", "192.0.2.53:5353", "2001:db8::53"
// or "[2001:db8::53]:5353". No names: the name service is what it stands in for.
bool IsServerAddress(std::string_view text);

// Empty when the value can be used, else why not.
std::string ZoneOptionError(std::string_view zone);
std::string ServerOptionError(std::string_view server);

inline constexpr const char* kZoneOptionMissing = "--as-zone needs a value: a DNS zone";
inline constexpr const char* kServerOptionMissing = "--as-server needs a value: a name server's address";

}  // namespace asinfo
