// Entry point: an unbuffered console on standard output, then the run.
#include <cstdio>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/run.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  zavik::platform::FdOut console(STDOUT_FILENO);
  zavik::platform::SystemClock clock;
  zavik::run::RunEnvironment environment{console, clock};
  return zavik::run::run_zavik(argc, argv, environment);
}
