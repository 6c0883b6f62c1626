// The channels of an area's pass that may have to be made a second time (after the batch
// was committed to make room): the calls of the first go are counted, and the second go
// passes on only the calls after them. A pass says the same things in the same order each
// time it reads the same area, so the console and the log show what a single go shows.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/text_out.h"

namespace zavik::run {

class PassAgainOut final : public platform::StampedLog {
 public:
  // `log` is null for the console, which has no stamps.
  PassAgainOut(platform::TextOut& out, platform::StampedLog* log) : out_(out), log_(log) {}

  void write(std::string_view text) override {
    if (passed()) out_.write(text);
  }
  void stamp() override {
    if (passed() && log_ != nullptr) log_->stamp();
  }
  // The second go begins: as many calls as the first made are held back.
  void again() {
    held_back_ = calls_;
    calls_ = 0;
  }

 private:
  bool passed() {
    ++calls_;
    return calls_ > held_back_;
  }

  platform::TextOut& out_;
  platform::StampedLog* log_;
  size_t calls_ = 0;
  size_t held_back_ = 0;
};

}  // namespace zavik::run
