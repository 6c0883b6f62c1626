// The packing pass over real bases on disk: a temporary mail directory, the message-base
// library opened with zone 2, run clock 15.6.1994 and 10 purge days (cutoff 5.6.1994).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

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

  // Packs `entry` on the rig's clock as it was (the log's stamp moves it) and takes the
  // packed copy's files away: their bytes, and through `blocks` their allocated blocks
  // (st_blocks).
  std::vector<std::string> take_packed_copy(const arealist::AreaEntry& entry,
                                            const std::vector<std::string>& extensions,
                                            std::vector<uint64_t>* blocks = nullptr) {
    run_clock = platform::DateTime();
    run_clock.day = 15;
    run_clock.month = 6;
    run_clock.year = 1994;
    EXPECT_EQ(run(entry).kind, pack::PackOutcome::packed) << console.text();
    std::vector<std::string> files;
    for (const std::string& extension : extensions) {
      const std::string path = dir.file("tempbase" + extension);
      struct stat info {};
      EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
      if (blocks != nullptr) blocks->push_back(uint64_t(info.st_blocks));
      files.push_back(read_file(path));
      std::remove(path.c_str());
    }
    return files;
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
