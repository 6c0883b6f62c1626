// The fake area and run settings shared by the packing tests.
#include "pack_rig.h"

#include <gtest/gtest.h>

namespace zavik::testing {

PassRig::PassRig(uint16_t type) {
  entry.purge_days = 10;
  entry.directory = "/mail/";
  // Any type but AREA_SQUISH, JAM included, gets a folder's name with its trailing slash.
  entry.base_name = type == msgbase::AREA_SQUISH ? "echo1" : "echo1/";
  entry.type_word = type == msgbase::AREA_SQUISH ? "Squish" : "*.msg";
  entry.full_path = entry.directory + entry.base_name;
  entry.library_type = type;
  run_clock.hours = 3;
  run_clock.minutes = 4;
  run_clock.day = 15;
  run_clock.month = 6;
  run_clock.year = 1994;
  library.add_base(entry.full_path, "src", type);
  // A constructor cannot use the fatal ASSERT macros, which return from the function, so this
  // records a failure and goes on.
  if (!buffers.allocate()) ADD_FAILURE() << "no memory for the buffers";
}

FakeMessage& PassRig::add(uint32_t number, bool survives) {
  FakeMessage& message = source().messages[number];
  message.header = survives ? header_arrived(6, 6, 1994, 12, 30, 0, uint8_t(number))
                            : header_arrived(4, 6, 1994, 23, 59, 0, uint8_t(number));
  // Messages may be added in any order; the highest number never drops.
  if (source().high < number) source().high = number;
  return message;
}

pack::PackOutcome PassRig::run() {
  // with_log is read here, so a test may change it up to this call; a null log makes the pass run
  // unlogged.
  pack::PackChannels channels{console, with_log ? &log : nullptr};
  return pack::pack_area(entry, library, run_clock, settings, channels, buffers, kills, counts);
}

}  // namespace zavik::testing
