// A packing pass set up around the fake library: an area "/mail/echo1" (or the folder
// "/mail/echo1/"), run clock 15.6.1994 with 10 purge days (cutoff 5.6.1994), a console,
// a stamped log and the run's buffers.
#pragma once

#include <string>

#include "fake_areas.h"
#include "pack/pack_area.h"

namespace zavik::testing {

class PassRig {
 public:
  explicit PassRig(uint16_t type = msgbase::AREA_SQUISH);

  static constexpr const char* kTempPath = "/mail/tempbase";

  // The console text that begins the area's line.
  std::string announce() const { return " < 5.6.1994  Packing: " + entry.full_path + "  "; }

  FakeBase& source() { return *library.base(entry.full_path); }
  // Adds message `number` to the source: arrived 6.6.1994 12:30 when it survives, else
  // 4.6.1994 23:59. Raises the source's highest number to it.
  FakeMessage& add(uint32_t number, bool survives);

  pack::PackOutcome run();

  FakeLibrary library;
  arealist::AreaEntry entry;
  platform::DateTime run_clock;
  platform::StringOut console;
  FakeLog log{run_clock};
  bool with_log = true;
  pack::PackSettings settings;
  pack::MessageBuffers buffers;
  pack::KillList kills;
  pack::PackCounts counts;
};

// The bytes of the small message that follows the big ones.
inline const std::string kSmallControl = std::string("\x01MSGID: 2:5020/1 0badf00d\x00", 26);
inline const std::string kSmallText = "Hello.\rSee you.\r";

}  // namespace zavik::testing
