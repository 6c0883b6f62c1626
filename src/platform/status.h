// Status: the result of an OS operation, as a value. Ok, or the errno and a short
// text that says which operation failed on which path.
#pragma once

#include <string>
#include <utility>

namespace zavik::platform {

class Status {
 public:
  Status() = default;
  static Status ok() { return Status(); }
  static Status error(int error_number, std::string what) {
    return Status(error_number == 0 ? -1 : error_number, std::move(what));
  }

  bool is_ok() const { return error_number_ == 0; }
  explicit operator bool() const { return is_ok(); }
  int error_number() const { return error_number_; }
  // "what failed: why", for example "rename a to b: File exists".
  std::string message() const;

 private:
  Status(int error_number, std::string what) : error_number_(error_number), what_(std::move(what)) {}
  int error_number_ = 0;
  std::string what_;
};

}  // namespace zavik::platform
