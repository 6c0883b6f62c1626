/*
 * Runs Zavik in-process in a test's directory with a fixed clock and a captured console, and gives
 * the opening console text that such a run prints.
 */
#include "run_fixture.h"

#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/run.h"

namespace zavik::testing {

RunResult run_zavik_at_noonish(const TempDir& dir, std::vector<const char*> arguments,
                               const std::function<void(run::RunEnvironment&)>& adjust) {
  // Relative names in the arguments are looked up in the test's directory.
  ChangeDir inside(dir.path());
  platform::StringOut console;
  platform::DateTime time;
  time.day = 15;
  time.month = 6;
  time.year = 1994;
  time.hours = 10;
  platform::FixedClock clock(time);
  run::RunEnvironment environment{console, clock, dir.file("tosser.lock")};
  // The default `adjust` is empty, and calling an empty std::function throws.
  if (adjust) adjust(environment);
  arguments.insert(arguments.begin(), "zavik");
  int code = run::run_zavik(int(arguments.size()), arguments.data(), environment);
  return {code, console.text()};
}

std::string start_of_console() {
  // The date and time must match the clock set above.
  return "Zavik version 1.41\n"
         "Message area packer for Squish, JAM and *.MSG areas. Keep backups of your bases.\n\n"
         " Start date: 15.6.1994\n"
         "       time: 10:00:00\n\n";
}

}  // namespace zavik::testing
