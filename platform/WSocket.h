// The socket library's services used beside the plain sockets interface: its
// reverse look-up of a dotted address and its exception class.
#pragma once

#include <netdb.h>

#include <string>

#include "Exception.h"

namespace platform {

class ESocketException : public Exception {
 public:
  using Exception::Exception;
};

// The host entry of the address written in `dotted` (at most 255 characters),
// or null when there is none. Raises ESocketException when the sockets layer
// cannot be used.
const hostent* ReverseLookup(const std::string& dotted);

}  // namespace platform
