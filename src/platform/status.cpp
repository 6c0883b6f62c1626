// Status texts.
#include "platform/status.h"

#include <cstring>

namespace zavik::platform {

std::string Status::message() const {
  if (is_ok()) return "ok";
  // A negative number marks an error built with errno 0, so no reason follows.
  if (error_number_ < 0) return what_;
  return what_ + ": " + std::strerror(error_number_);
}

}  // namespace zavik::platform
