// The signals that ask a run to stop: SIGTERM (systemd, kill), SIGINT (Ctrl-C) and SIGHUP
// (the terminal closed). While a StopSignals lives, each of them only records that it came;
// the run looks at stop_requested() at its safe points and stops there. System calls under
// way when one comes resume (SA_RESTART). The first signal is the one recorded; later ones
// change nothing, so that a second signal cannot cut the stopping short.
#pragma once

#include <csignal>

namespace zavik::platform {

// One lives at a time.
class StopSignals {
 public:
  // Installs the handlers and clears what an earlier instance recorded.
  StopSignals();
  // Puts the handlers back that were there before, and clears the record.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// A stop signal came while a StopSignals lives.
bool stop_requested();
// The number of the signal that came first, 0 when none did.
int stop_signal();
// "SIGTERM", "SIGINT" or "SIGHUP"; "signal N" for any other number.
const char* stop_signal_name(int signal_number);

}  // namespace zavik::platform
