// Fuzz target: arbitrary bytes as a Squish base. The first 4 bytes (little-endian) give
// the length of P.sqd, the next bytes are P.sqd and the rest is P.sqi. The base is opened
// and every message that its index names (and the first numbers) is read whole: header,
// control through read_control and text through message_read at offsets. Every message
// that reads is copied into a new base, which must then pass the independent checker
// and hold the same control and text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "support/squish_fixture.h"
#include "support/scratch_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace zavik::msgbase;
using zavik::testing::check_squish;
using zavik::testing::SquishReport;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Copied {
  std::string control;
  std::string text;
};

// Reads message `number` whole and copies it into `to`; false when it does not open.
bool read_and_copy(Area& from, Area& to, uint32_t number, std::vector<Copied>* copies) {
  MessageHandle message = from.message_open(MSG_READ, number);
  if (!message) {
    const uint16_t error = from.last_error();
    require(error == ERR_NO_MESSAGE || error == ERR_BAD_MESSAGE || error == ERR_IO);
    return false;
  }
  MessageHeader header;
  require(message->message_read(&header, 0, 0, nullptr, 0, nullptr) == 0);
  const uint32_t control_length = message->get_control_length();
  const uint64_t text_length = message->get_text_length();
  Copied copy;
  char buffer[4096];
  while (copy.control.size() < control_length) {
    int64_t got = message->read_control(copy.control.size(), sizeof buffer, buffer);
    require(got > 0 && uint64_t(got) <= sizeof buffer);
    copy.control.append(buffer, size_t(got));
  }
  while (copy.text.size() < text_length) {
    int64_t got = message->message_read(nullptr, copy.text.size(), sizeof buffer, buffer, 0, nullptr);
    require(got > 0 && uint64_t(got) <= sizeof buffer);
    copy.text.append(buffer, size_t(got));
  }
  require(message->message_read(nullptr, text_length, sizeof buffer, buffer, 0, nullptr) == 0);

  MessageHandle created = to.message_open(MSG_CREATE, 0);
  require(created != nullptr);
  require(created->message_begin(header, control_length, text_length) == 0);
  require(created->message_append_control(copy.control.data(), copy.control.size()) == 0);
  require(created->message_append_text(copy.text.data(), copy.text.size()) == 0);
  require(created->message_close() == 0);
  require(message->message_close() == 0);
  copies->push_back(std::move(copy));
  return true;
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
