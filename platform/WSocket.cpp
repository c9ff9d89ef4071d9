// The socket library's reverse look-up of a dotted address.
#include "platform/WSocket.h"

#include <sys/socket.h>

#include "platform/WinSock.h"

namespace platform {

namespace {
constexpr std::size_t kMaxDottedLength = 255;
}  // namespace

// The sockets layer is linked in, so there is nothing to load and nothing
// that could make this raise ESocketException.
const hostent* ReverseLookup(const std::string& dotted) {
  if (dotted.size() > kMaxDottedLength) return nullptr;
  std::uint32_t address = inet_addr(dotted.c_str());
  if (address == INADDR_NONE) return nullptr;
  return gethostbyaddr(&address, sizeof address, AF_INET);
}

}  // namespace platform
