// RunLog: the optional log file. Appended in text mode; every line begins with a stamp
// that also refreshes the run's clock record.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/status.h"
#include "platform/text_file.h"
#include "platform/text_out.h"

namespace zavik::run {

class RunLog final : public platform::StampedLog {
 public:
  // `run_clock` is the run's one date-and-time record; every stamp refreshes it from `clock`.
  RunLog(platform::Clock& clock, platform::DateTime& run_clock) : clock_(clock), run_clock_(run_clock) {}

  platform::Status log_open(const std::string& path);
  // " d.m.yyyy hh:mm:ss Zavik " after refreshing the run clock.
  void log_stamp();
  void log_close();
  bool is_open() const { return file_.is_open(); }

  void stamp() override { log_stamp(); }
  void write(std::string_view text) override { file_.write(text); }

 private:
  platform::Clock& clock_;
  platform::DateTime& run_clock_;
  platform::AppendTextFile file_;
};

}  // namespace zavik::run
