/*
 * Points three signals at one handler, which keeps the first signal's number in a file-wide
 * variable that the query functions read; the former actions wait in a shared array for the
 * destructor, so an overlapping second instance would overwrite them.
 */
#include "platform/stop_signals.h"

#include <cstdio>

namespace zavik::platform {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCount = int(sizeof kStopSignals / sizeof kStopSignals[0]);

volatile std::sig_atomic_t received = 0;
struct sigaction previous[kCount];

extern "C" void record_stop(int signal_number) {
  if (received == 0) received = signal_number;
}

}  // namespace

StopSignals::StopSignals() {
  received = 0;
  struct sigaction action {};
  action.sa_handler = record_stop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The other stop signals are blocked while the handler runs, so none can interrupt its test and
  // store.
  for (int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  for (int i = 0; i < kCount; ++i) sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < kCount; ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
  received = 0;
}

bool stop_requested() { return received != 0; }

int stop_signal() { return received; }

const char* stop_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  // The text lasts until this thread next asks for an unlisted number.
  static thread_local char other[24];
  std::snprintf(other, sizeof other, "signal %d", signal_number);
  return other;
}

}  // namespace zavik::platform
