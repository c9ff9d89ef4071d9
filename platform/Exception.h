#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Base of the program's exceptions: nothing but a message text.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string Message() const { return what(); }
};

}  // namespace platform
