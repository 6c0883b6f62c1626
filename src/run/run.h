// The whole run: start-up, the driver that walks the area list, and the exits.
#pragma once

#include <string>
#include <vector>

#include "arealist/area_list.h"

#include "platform/clock.h"
#include "platform/named_lock.h"
#include "platform/text_out.h"

namespace zavik::run {

// What the run takes from its surroundings; tests hand in their own.
struct RunEnvironment {
  platform::TextOut& console;
  platform::Clock& clock;
  std::string lock_path = platform::kTosserLockPath;
  unsigned lock_retry_milliseconds = 500;
  // A folder area that can be packed in place is; false packs every one by copying.
  bool folders_in_place = true;
  // Where -fidoconfig without a file looks when $FIDOCONFIG is not set.
  std::vector<std::string> husky_config_places{std::begin(arealist::kHuskyConfigPlaces),
                                               std::end(arealist::kHuskyConfigPlaces)};
  // The pause between the tries at a husky AdvisoryLock.
  unsigned husky_lock_retry_milliseconds = 1000;
};

// Runs Zavik with the command line; gives the exit code: 0 after a complete run, 1 after
// the help text or a fatal error.
int run_zavik(int argc, const char* const* argv, RunEnvironment& environment);

}  // namespace zavik::run
