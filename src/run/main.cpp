// Entry point: an unbuffered console on standard output, then the run.
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#include "platform/background_release.h"
#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/run.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Every area takes the same buffers (read windows, write buffers) and gives them back:
  // keep what was freed for the next area instead of returning it to the system and asking
  // again each time. The peak stays that of the largest area.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // Files the run deletes or replaces are closed beside it, so that freeing their blocks
  // does not hold up the next area; the last ones are closed after the run let go of its
  // locks.
  zavik::platform::BackgroundRelease release;
  zavik::platform::FdOut console(STDOUT_FILENO);
  zavik::platform::SystemClock clock;
  zavik::run::RunEnvironment environment{console, clock};
  return zavik::run::run_zavik(argc, argv, environment);
}
