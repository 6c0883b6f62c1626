// Fuzz target: arbitrary bytes as a JAM base. The first 4 bytes (little-endian) give the
// length of P.jhr, the next 4 the length of P.jdt; then come P.jhr, P.jdt, and the rest
// is P.jdx. The base is opened and every number from the base message number up (at
// most 4096 of them, and the first few numbers) is read whole: header, subfields through
// read_control and text through message_read at offsets. Every message that reads is
// copied into a new base, whose reply links are then renumbered from the source; it must
// pass the independent checker and hold the same fixed header (but for number, text
// offset and links, which must name messages of the copy or 0), subfields, text and
// index CRC.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/copy_whole.h"
#include "msgbase/msgbase.h"
#include "support/jam_fixture.h"
#include "support/scratch_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace zavik::msgbase;
using zavik::testing::check_jam;
using zavik::testing::copy_whole;
using zavik::testing::get32;
using zavik::testing::JamReport;
using zavik::testing::require;

struct Copied {
  uint32_t number = 0;
  std::string fixed;
  uint32_t crc = 0;
  std::string control;
  std::string text;
};

class CopiedMap : public NumberMap {
 public:
  explicit CopiedMap(const std::vector<Copied>& copies) : copies_(copies) {}
  uint32_t new_number(uint32_t old_number) const override {
    for (size_t i = 0; i < copies_.size(); ++i) {
      if (copies_[i].number == old_number) return uint32_t(i + 1);
    }
    return 0;
  }

 private:
  const std::vector<Copied>& copies_;
};

uint32_t field32(const std::string& bytes, size_t at) { return at + 4 <= bytes.size() ? get32(bytes, at) : 0; }

// Reads message `number` whole and copies it into `to`.
void read_and_copy(Area& from, Area& to, uint32_t number, std::vector<Copied>* copies) {
  MessageHeader header;
  Copied copy;
  if (!copy_whole(from, to, number, &header, &copy.control, &copy.text)) return;
  require(header.has_jam_header);
  copy.number = number;
  copy.fixed = std::string(reinterpret_cast<const char*>(header.jam_header.data()), header.jam_header.size());
  copy.crc = header.jam_recipient_crc;
  copies->push_back(std::move(copy));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 8, size - 8);
  const size_t jhr_length = std::min<size_t>(bytes.size(), get32(std::string(reinterpret_cast<const char*>(data), 4), 0));
  const size_t jdt_length =
      std::min<size_t>(bytes.size() - jhr_length, get32(std::string(reinterpret_cast<const char*>(data) + 4, 4), 0));
  const std::string jhr = bytes.substr(0, jhr_length);
  const std::string base = zavik::testing::scratch_folder() + "/base";
  const std::string copy = zavik::testing::scratch_folder() + "/copy";
  zavik::testing::write_file(base + ".jhr", jhr);
  zavik::testing::write_file(base + ".jdt", bytes.substr(jhr_length, jdt_length));
  zavik::testing::write_file(base + ".jdx", bytes.substr(jhr_length + jdt_length));
  for (const char* extension : {".jhr", ".jdt", ".jdx"}) unlink((copy + extension).c_str());

  Library library;
  require(library.library_open(LibrarySettings{}) == 0);
  AreaHandle from = library.area_open(base, OPEN_EXISTING, AREA_JAM);
  if (!from) {
    require(library.library_error() == ERR_DAMAGED || library.library_error() == ERR_NOMEM);
    return 0;
  }
  AreaHandle to = library.area_open(copy, OPEN_CREATE, AREA_JAM);
  require(to != nullptr);
  require(to->copy_base_settings(*from) == 0);

  std::vector<Copied> copies;
  const uint32_t base_number = field32(jhr, 20);
  const uint32_t high = from->high_message();
  for (uint32_t number = 0; number < 4 && number < base_number; ++number) {
    read_and_copy(*from, *to, number, &copies);
  }
  for (uint64_t number = base_number; number <= high && number - base_number < 4096; ++number) {
    read_and_copy(*from, *to, uint32_t(number), &copies);
  }
  require(to->high_message() == copies.size());
  require(to->renumber_links(CopiedMap(copies), *from) == 0);
  require(to->area_close() == 0);
  require(from->area_close() == 0);

  const JamReport report = check_jam(copy);
  require(report.problems.empty());
  require(report.messages.size() == copies.size());
  require(report.unused_header_bytes == 0 && report.unused_text_bytes == 0);
  require(get32(report.header, 8) == field32(jhr, 8) + 1);
  for (size_t i = 0; i < copies.size(); ++i) {
    std::string expected = copies[i].fixed;
    zavik::testing::put32(expected, 48, uint32_t(i + 1));
    zavik::testing::put32(expected, 60, get32(report.messages[i].fixed, 60));
    for (size_t link : {24, 28, 32}) {
      const uint32_t now = get32(report.messages[i].fixed, link);
      require(now <= copies.size());
      if (link == 24) require(now == CopiedMap(copies).new_number(get32(copies[i].fixed, 24)));
      zavik::testing::put32(expected, link, now);
    }
    require(report.messages[i].fixed == expected);
    require(report.messages[i].index_crc == copies[i].crc);
    require(report.messages[i].subfields == copies[i].control);
    require(report.messages[i].text == copies[i].text);
  }
  return 0;
}
