// Fuzz target: arbitrary bytes as a folder message file. The first byte chooses the area
// type (odd: an echo folder, whose 1.msg holds the high-water mark); the rest is the
// file, written as 2.msg and, for an echo folder, also as 1.msg. The message is opened
// and read whole, then copied into a new folder area, where it must land byte for byte.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "msgbase/msgbase.h"
#include "support/scratch_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace zavik::msgbase;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool echo = (data[0] & 1) != 0;
  const uint16_t type = echo ? uint16_t(AREA_MSGDIR | AREA_ECHO) : AREA_MSGDIR;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string area = zavik::testing::scratch_folder() + "/area";
  const std::string copy = zavik::testing::scratch_folder() + "/copy";
  std::error_code ignored;
  std::filesystem::remove_all(area, ignored);
  std::filesystem::remove_all(copy, ignored);
  std::filesystem::create_directory(area);
  zavik::testing::write_file(area + "/2.msg", file);
  if (echo) zavik::testing::write_file(area + "/1.msg", file);

  Library library;
  require(library.library_open(LibrarySettings{}) == 0);
  AreaHandle from = library.area_open(area, OPEN_EXISTING, type);
  require(from != nullptr && from->high_message() == 2);
  const uint32_t mark = from->get_high_water();
  require(echo ? (file.size() >= 186 ? mark == uint32_t(uint8_t(file[184]) | uint8_t(file[185]) << 8) : mark == 0)
               : mark == 0);

  MessageHandle message = from->message_open(MSG_READ, 2);
  if (file.size() < 190) {
    require(!message && from->last_error() == ERR_BAD_MESSAGE);
    return 0;
  }
  require(message != nullptr);
  MessageHeader header;
  require(message->message_read(&header, 0, 0, nullptr, 0, nullptr) == 0);
  require(header.has_folder_header);
  require(std::string(header.folder_header.begin(), header.folder_header.end()) == file.substr(0, 190));
  require(message->get_control_length() == 0 && message->get_text_length() == file.size() - 190);
  std::string text;
  char buffer[1000];
  while (text.size() < message->get_text_length()) {
    int64_t got = message->message_read(nullptr, text.size(), sizeof buffer, buffer, 0, nullptr);
    require(got > 0);
    text.append(buffer, size_t(got));
  }
  require(text == file.substr(190));

  AreaHandle to = library.area_open(copy, OPEN_CREATE, type);
  require(to != nullptr);
  MessageHandle created = to->message_open(MSG_CREATE, 0);
  require(created != nullptr);
  require(created->message_write(false, &header, text.data(), text.size(), text.size(), 0, nullptr) == 0);
  require(created->message_close() == 0);
  if (echo && mark <= 0xFFFF) require(to->set_high_water(mark) == 0 && to->get_high_water() == mark);
  require(to->area_close() == 0);
  require(zavik::testing::read_file(copy + (echo ? "/2.msg" : "/1.msg")) == file);
  return 0;
}
