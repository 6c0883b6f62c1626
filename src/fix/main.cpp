// zavik-fix: an unbuffered console on standard output, then the run of run/fix.h.
#include <cstdio>
#include <unistd.h>

#include "platform/background_release.h"
#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/fix.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  zavik::platform::BackgroundRelease release;
  zavik::platform::FdOut console(STDOUT_FILENO);
  zavik::platform::SystemClock clock;
  zavik::run::RunEnvironment environment{console, clock};
  return zavik::run::run_fix(argc, argv, environment);
}
