/*
 * Passes opening and closing on to the log file and writes the stamp, which ends without a newline
 * so that the caller's text completes the line.
 */
#include "run/run_log.h"

namespace zavik::run {

platform::Status RunLog::log_open(const std::string& path) { return file_.open(path); }

void RunLog::log_stamp() {
  run_clock_ = clock_.now();
  print(" %u.%u.%u", unsigned(run_clock_.day), unsigned(run_clock_.month), unsigned(run_clock_.year));
  print(" %02u:%02u:%02u Zavik ", unsigned(run_clock_.hours), unsigned(run_clock_.minutes),
        unsigned(run_clock_.seconds));
}

void RunLog::log_close() { file_.close(); }

}  // namespace zavik::run
