// The packing pass over real bases on disk: a temporary mail directory, the message-base
// library opened with zone 2, run clock 15.6.1994 and 10 purge days (cutoff 5.6.1994).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_areas.h"
#include "pack/pack_area.h"
#include "support/temp_dir.h"

namespace zavik::testing {

class RealBase : public ::testing::Test {
 protected:
  void SetUp() override {
    msgbase::LibrarySettings settings;
    settings.default_zone = 2;
    ASSERT_EQ(library.library_open(settings), 0);
    ASSERT_TRUE(buffers.allocate());
    run_clock.day = 15;
    run_clock.month = 6;
    run_clock.year = 1994;
  }

  pack::PackOutcome run(const arealist::AreaEntry& entry) {
    pack::PackChannels channels{console, &log};
    return pack::pack_area(entry, library, run_clock, settings, channels, buffers, kills, counts);
  }

  arealist::AreaEntry entry_for(const std::string& base_name, uint16_t type) const {
    arealist::AreaEntry entry;
    entry.purge_days = 10;
    entry.directory = dir.path() + "/";
    entry.base_name = base_name;
    entry.full_path = entry.directory + base_name;
    entry.library_type = type;
    return entry;
  }

  TempDir dir;
  msgbase::Library library;
  platform::DateTime run_clock;
  platform::StringOut console;
  FakeLog log{run_clock};
  pack::PackSettings settings;
  pack::MessageBuffers buffers;
  pack::KillList kills;
  pack::PackCounts counts;
};

}  // namespace zavik::testing
