// Fuzz target: arbitrary bytes as a damaged base, repaired as zavik-fix repairs it. The
// first byte chooses the kind: even a Squish base, the rest laid out as for squish_base
// (4 bytes of P.sqd's length, P.sqd, then P.sqi); odd a JAM base, laid out as for
// jam_base (the lengths of P.jhr and P.jdt, P.jhr, P.jdt, then P.jdx). The repair must
// not crash; when it repairs, the base must pass the independent checker, every message
// it holds must stand in the damaged files byte for byte (no message altered or
// invented), each at a place of its own (none doubled), and a second repair must find
// the base sound.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <set>
#include <string>

#include "arealist/area_list.h"
#include "fuzz/copy_whole.h"
#include "msgbase/msgbase.h"
#include "platform/text_out.h"
#include "repair/repair_area.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/scratch_folder.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace zavik;
using testing::get32;
using testing::require;

uint32_t length_at(const std::string& bytes, size_t at) {
  return at + 4 <= bytes.size() ? get32(bytes, at) : 0;
}

repair::RepairResult repair_at(const std::string& path, uint16_t type) {
  msgbase::Library library;
  require(library.library_open(msgbase::LibrarySettings{}) == 0);
  platform::StringOut console;
  return repair::repair_area(arealist::entry_at(path, type), repair::RepairSettings{}, library, console);
}

// A place in `sqd`, not in `taken`, where a Squish message stands with these bytes: its
// header but for the id field and the id's attribute bit, then its control information
// and text. (Two frames of the damaged file may hold the same bytes; each keeps its own.)
size_t squish_place(const std::string& sqd, const testing::CheckedMessage& message, const std::set<size_t>& taken) {
  const std::string rest = message.header.substr(218) + message.control + message.text;
  const std::string names = message.header.substr(4, 210);
  for (size_t at = sqd.find(names); at != std::string::npos; at = sqd.find(names, at + 1)) {
    if (at < 4 || taken.count(at - 4) != 0) continue;
    const size_t header = at - 4;
    const uint32_t attributes = get32(sqd, header) | 0x00020000;
    if (attributes == (get32(message.header, 0) | 0x00020000) && sqd.compare(header + 218, rest.size(), rest) == 0) {
      return header;
    }
  }
  return std::string::npos;
}

void check_squish(const std::string& path, const std::string& sqd) {
  const testing::SquishReport report = testing::check_squish(path);
  require(report.problems.empty());
  std::set<size_t> places;
  for (const testing::CheckedMessage& message : report.messages) {
    const size_t place = squish_place(sqd, message, places);
    require(place != std::string::npos);
    require(places.insert(place).second);
  }
}

void check_jam(const std::string& path, const std::string& jhr, const std::string& jdt) {
  const testing::JamReport report = testing::check_jam(path);
  require(report.problems.empty());
  std::set<size_t> places;
  for (const testing::JamCheckedMessage& message : report.messages) {
    // The fixed header but for its number and text offset, then the subfields.
    const std::string head = message.fixed.substr(0, 48);
    size_t found = std::string::npos;
    for (size_t at = jhr.find(head); at != std::string::npos; at = jhr.find(head, at + 1)) {
      if (jhr.compare(at + 52, 8, message.fixed, 52, 8) == 0 && jhr.compare(at + 64, 12, message.fixed, 64, 12) == 0 &&
          jhr.compare(at + 76, message.subfields.size(), message.subfields) == 0 && places.count(at) == 0) {
        found = at;
        break;
      }
    }
    require(found != std::string::npos);
    places.insert(found);
    require(message.text.empty() || jdt.compare(get32(jhr, found + 60), message.text.size(), message.text) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool jam = (data[0] & 1) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string folder = testing::scratch_folder() + "/repair";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/base";
  if (!jam) {
    const size_t sqd_length = std::min<size_t>(bytes.size() - std::min<size_t>(bytes.size(), 4), length_at(bytes, 0));
    const std::string sqd = bytes.substr(std::min<size_t>(4, bytes.size()), sqd_length);
    testing::write_file(path + ".sqd", sqd);
    testing::write_file(path + ".sqi", bytes.substr(std::min<size_t>(bytes.size(), 4 + sqd_length)));
    const repair::RepairResult result = repair_at(path, msgbase::AREA_SQUISH);
    if (result != repair::RepairResult::repaired) return 0;
    check_squish(path, sqd);
    require(testing::read_file(path + ".sqd.damaged") == sqd);
    require(repair_at(path, msgbase::AREA_SQUISH) == repair::RepairResult::sound);
    return 0;
  }
  const size_t begin = std::min<size_t>(8, bytes.size());
  const size_t jhr_length = std::min<size_t>(bytes.size() - begin, length_at(bytes, 0));
  const size_t jdt_length = std::min<size_t>(bytes.size() - begin - jhr_length, length_at(bytes, 4));
  const std::string jhr = bytes.substr(begin, jhr_length);
  const std::string jdt = bytes.substr(begin + jhr_length, jdt_length);
  testing::write_file(path + ".jhr", jhr);
  testing::write_file(path + ".jdt", jdt);
  testing::write_file(path + ".jdx", bytes.substr(begin + jhr_length + jdt_length));
  const repair::RepairResult result = repair_at(path, msgbase::AREA_JAM);
  if (result != repair::RepairResult::repaired) return 0;
  check_jam(path, jhr, jdt);
  require(repair_at(path, msgbase::AREA_JAM) == repair::RepairResult::sound);
  return 0;
}
