// The last error of an open base, as every kind keeps it: each call that fails records
// its error code, which the area and message handles report.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

class BaseErrors {
 public:
  uint16_t last_error() const { return error_; }
  // Records `error`; gives -1.
  int fail(uint16_t error) {
    error_ = error;
    return -1;
  }

 protected:
  // Records `error`; gives false.
  bool failed(uint16_t error) {
    error_ = error;
    return false;
  }

 private:
  uint16_t error_ = ERR_NONE;
};

}  // namespace zavik::msgbase
