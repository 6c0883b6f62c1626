// Fuzz target: arbitrary bytes as a Squish base. The first 4 bytes (little-endian) give
// the length of P.sqd, the next bytes are P.sqd and the rest is P.sqi. The base is opened
// and every message that its index names (and the first numbers) is read whole: header,
// control through read_control and text through message_read at offsets. Every message
// that reads is copied into a new base, which must then pass the independent checker
// and hold the same control and text.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/copy_whole.h"
#include "msgbase/msgbase.h"
#include "support/squish_fixture.h"
#include "support/scratch_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace zavik::msgbase;
using zavik::testing::check_squish;
using zavik::testing::copy_whole;
using zavik::testing::require;
using zavik::testing::SquishReport;

struct Copied {
  std::string control;
  std::string text;
};

// Reads message `number` whole and copies it into `to`.
void read_and_copy(Area& from, Area& to, uint32_t number, std::vector<Copied>* copies) {
  MessageHeader header;
  Copied copy;
  if (copy_whole(from, to, number, &header, &copy.control, &copy.text)) copies->push_back(std::move(copy));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t sqd_length = std::min<size_t>(size - 4, data[0] | data[1] << 8 | data[2] << 16 | size_t(data[3]) << 24);
  const std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::string base = zavik::testing::scratch_folder() + "/base";
  const std::string copy = zavik::testing::scratch_folder() + "/copy";
  zavik::testing::write_file(base + ".sqd", bytes.substr(0, sqd_length));
  zavik::testing::write_file(base + ".sqi", bytes.substr(sqd_length));
  unlink((copy + ".sqd").c_str());
  unlink((copy + ".sqi").c_str());

  Library library;
  require(library.library_open(LibrarySettings{}) == 0);
  AreaHandle from = library.area_open(base, OPEN_EXISTING, AREA_SQUISH);
  if (!from) {
    require(library.library_error() == ERR_DAMAGED || library.library_error() == ERR_NOMEM);
    return 0;
  }
  AreaHandle to = library.area_open(copy, OPEN_CREATE, AREA_SQUISH);
  require(to != nullptr);
  require(to->copy_base_settings(*from) == 0);

  // The numbers the index names, in its order (they ascend), then a few others.
  std::vector<Copied> copies;
  const std::string index = bytes.substr(sqd_length);
  const uint32_t count = sqd_length >= 8 ? uint32_t(uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 |
                                                    uint8_t(bytes[6]) << 16 | uint32_t(uint8_t(bytes[7])) << 24)
                                         : 0;
  for (size_t i = 0; i < count && (i + 1) * 12 <= index.size() && i < 4096; ++i) {
    const size_t at = i * 12 + 4;
    const uint32_t id = uint32_t(uint8_t(index[at]) | uint8_t(index[at + 1]) << 8 | uint8_t(index[at + 2]) << 16 |
                                 uint32_t(uint8_t(index[at + 3])) << 24);
    read_and_copy(*from, *to, id, &copies);
  }
  require(to->high_message() == copies.size());
  require(to->set_high_water(from->get_high_water()) == 0);
  require(to->area_close() == 0);
  require(from->area_close() == 0);

  const SquishReport report = check_squish(copy);
  require(report.problems.empty());
  require(report.messages.size() == copies.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    require(report.messages[i].id == i + 1);
    require(report.messages[i].control == copies[i].control);
    require(report.messages[i].text == copies[i].text);
  }
  return 0;
}
