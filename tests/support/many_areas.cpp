/*
 * Generates small mail areas of three kinds and, from the same settings, predicts what a packing
 * run prints for them. One rule, survives(), feeds both sides: the writers date messages by it and
 * kept() counts by it, so files and expected lines agree. write() picks the writer for the area's
 * kind, and own_files() reads that area's files back, keyed by relative path. many_areas() derives
 * its settings from the index alone, so equal counts give equal areas.
 */
#include "support/many_areas.h"

#include <cstdio>
#include <filesystem>

#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/lastread_records.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {

namespace fs = std::filesystem;

namespace {

// With five messages, 1 and 4 are the old ones and 2, 3 and 5 survive.
bool survives(const ManyArea& area, unsigned k) { return area.keeps_all || k % 3 != 1; }

std::string text_of(const ManyArea& area, unsigned k) {
  std::string text = "Text " + std::to_string(k) + " of " + area.name + "\r";
  // The padding has no line end and goes to the last message alone; with 5 messages that one is a
  // survivor, since 5 % 3 is 2.
  if (area.big_text != 0 && k == area.messages) text += std::string(area.big_text, 'x');
  return text;
}

// The two dates lie on either side of the 5.6.1994 cutoff. The minute wraps at 60, so times ascend
// only within the first 59 messages.
DosStamp stamp(bool kept, unsigned k) {
  return kept ? DosStamp{dos_date(1994, 6, 10), dos_time(10, int(k % 60), 0)}
              : DosStamp{dos_date(1994, 6, 1), dos_time(10, int(k % 60), 0)};
}

void write_squish_area(const ManyArea& area, const std::string& base) {
  FixtureBase fixture;
  for (unsigned k = 1; k <= area.messages; ++k) {
    FixtureMessage m;
    m.id = k;
    m.arrived = stamp(survives(area, k), k);
    m.written = m.arrived;
    m.to = "User " + std::to_string(k);
    m.subject = area.name + " " + std::to_string(k);
    // The NUL is appended as a separate one-character string because a NUL inside a literal would
    // end the conversion to std::string. It counts towards the control length.
    m.control = "\x01MSGID: 2:5020/1 " + std::to_string(k) + std::string(1, '\0');
    m.text = text_of(area, k) + std::string(1, '\0');
    if (k > 1) m.reply_to = k - 1;
    // Ids equal k here, so the reply links can be written as k - 1 and k + 1; the first message
    // has no parent and the last no reply.
    if (k < area.messages) m.replies[0] = k + 1;
    fixture.messages.push_back(m);
  }
  fixture.base_name = area.name;
  SquishFiles files = build_squish(fixture);
  if (area.damaged) put16(files.sqd, 0, 255);  // the header size must be 256
  write_squish_files(base, files);
  const uint32_t n = area.messages;
  // The records cover no message, the first, the middle, the last, and 100, which lies above the
  // last id while the area has fewer than 100 messages.
  write_file(base + ".sql", records32({0, 1, n / 2, n, 100}));
}

void write_jam_area(const ManyArea& area, const std::string& base) {
  JamFixtureBase fixture;
  fixture.base_number = area.jam_base_number;
  fixture.created = jam_seconds(1993, 1, 1, 0, 0, 0);
  fixture.mod_counter = 7;
  for (unsigned k = 1; k <= area.messages; ++k) {
    JamFixtureMessage m;
    m.subfields = {{2, "Sender " + std::to_string(k)}, {3, "User " + std::to_string(k)},
                   {6, area.name + " " + std::to_string(k)}, {4, "2:5020/1 " + std::to_string(k)}};
    m.processed = survives(area, k) ? jam_seconds(1994, 6, 10, 10, int(k % 60), 0)
                                    : jam_seconds(1994, 6, 1, 10, int(k % 60), 0);
    m.written = m.processed;
    m.text = text_of(area, k);
    // JAM links carry message numbers, not positions: with base number 3, message 2 is number 4
    // and links to 3 and 5.
    const uint32_t number = area.jam_base_number + k - 1;
    if (k > 1) m.reply_to = number - 1;
    if (k < area.messages) m.first_reply = number + 1;
    fixture.messages.push_back(m);
  }
  const uint32_t high = area.jam_base_number + area.messages - 1;
  fixture.lastread = jam_lastread_record(jam_crc("sysop"), 1, high, high) +
                     jam_lastread_record(jam_crc("b"), 2, area.jam_base_number + 1, high - 1);
  write_jam(base, fixture);
}

void write_folder_area(const ManyArea& area, const std::string& folder) {
  fs::create_directories(folder);
  for (unsigned k = 1; k <= area.messages; ++k) {
    FixtureMsgFile m;
    m.arrived = stamp(survives(area, k), k);
    m.written = m.arrived;
    m.subject = area.name + " " + std::to_string(k);
    m.text = "\x01MSGID: 2:5020/1 " + std::to_string(k) + "\r" + text_of(area, k);
    if (k > 1) m.reply_to = uint16_t(k - 1);
    if (k < area.messages) m.next_reply = uint16_t(k + 1);
    write_msg_file(folder + "/" + std::to_string(k) + ".msg", m);
  }
  write_file(folder + "/lastread", records16({0, uint16_t(area.messages), 2}));
}

}  // namespace

std::string ManyArea::list_line(unsigned days) const {
  const char* type = kind == squish ? "Squish" : kind == jam ? "JAM" : "*.MSG";
  return std::to_string(days) + " " + type + " " + directory + " " + name + (kind == folder ? "/" : "");
}

std::string ManyArea::path() const { return directory + name + (kind == folder ? "/" : ""); }

// Looks at neither missing nor damaged, so for such an area this is the count a normal pass would
// give.
unsigned ManyArea::kept() const {
  unsigned kept = 0;
  for (unsigned k = 1; k <= messages; ++k) kept += survives(*this, k) ? 1 : 0;
  return kept;
}

std::string ManyArea::console_line() const {
  const uint32_t first = kind == jam ? jam_base_number : 1;
  const uint32_t high = first + messages - 1;
  char number[16];
  std::string line = " < 5.6.1994  Packing: " + path() + "     0";
  // The counter runs over message numbers from 1, even when a JAM base starts higher. It is
  // redrawn at tens and at the end: a high of 16 prints 10 and 16, a high of 20 prints 20 once.
  for (uint32_t n = 1; n <= high; ++n) {
    if (n % 10 == 0 || n == high) {
      std::snprintf(number, sizeof number, "%4u", n);
      // Four backspaces step over the previous four-column number, or over the last four columns
      // of the initial padded 0.
      line += std::string("\b\b\b\b") + number;
    }
  }
  return line + "/" + std::to_string(kept()) + "\n";
}

std::string ManyArea::log_line() const {
  return " 15.6.1994 10:00:00 Zavik < 5.6.1994 " + path() + " " + std::to_string(killed()) + " messages killed\r\n";
}

void ManyArea::write(const std::string& root) const {
  // Leaves before the directory is made, so a missing area leaves no trace on disk.
  if (missing) return;
  fs::create_directories(root + "/" + directory);
  const std::string at = root + "/" + directory + name;
  switch (kind) {
    case squish:
      return write_squish_area(*this, at);
    case jam:
      return write_jam_area(*this, at);
    case folder:
      return write_folder_area(*this, at);
  }
}

std::map<std::string, std::string> ManyArea::own_files(const std::string& root) const {
  std::map<std::string, std::string> files;
  const fs::path directory_path = fs::path(root) / directory;
  auto add = [&](const fs::path& file) {
    // Normalizing makes a directory spelled "./echo/" give keys that start with "echo/".
    files[fs::relative(file, root).lexically_normal().string()] = read_file(file.string());
  };
  if (kind == folder) {
    if (!fs::is_directory(directory_path / name)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(directory_path / name)) {
      if (entry.is_regular_file()) add(entry.path());
    }
    return files;
  }
  if (!fs::is_directory(directory_path)) return files;
  for (const auto& entry : fs::directory_iterator(directory_path)) {
    const std::string file = entry.path().filename().string();
    // A prefix test; the dot keeps area j1 from claiming j10.jhr.
    if (entry.is_regular_file() && file.rfind(name + ".", 0) == 0) add(entry.path());
  }
  return files;
}

std::vector<ManyArea> many_areas(unsigned count) {
  std::vector<ManyArea> areas;
  const char* elsewhere[] = {"jam/", "msg/", "far/"};
  for (unsigned i = 0; i < count; ++i) {
    ManyArea area;
    area.kind = ManyArea::Kind(i % 3);
    // Indexes 6, 13 and 20 go to jam/, msg/ and far/, whatever their kind: area 6 is a Squish base
    // in jam/.
    area.directory = i % 7 == 6 ? elsewhere[(i / 7) % 3] : "echo/";
    const char prefix = area.kind == ManyArea::squish ? 's' : area.kind == ManyArea::jam ? 'j' : 'f';
    area.name = std::to_string(i);
    area.name.insert(area.name.begin(), prefix);
    // Gives 3 to 16 messages: index 2 has 13, index 3 has 4.
    area.messages = 3 + (i * 5) % 14;
    area.jam_base_number = 1 + i % 4;
    area.keeps_all = i % 11 == 4;
    areas.push_back(area);
  }
  return areas;
}

std::string many_areas_list(const std::vector<ManyArea>& areas) {
  std::string list = "2\n";
  for (const ManyArea& area : areas) list += area.list_line() + "\n";
  return list;
}

std::vector<std::string> leftovers_below(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string file = entry.path().filename().string();
    // Matches names at any depth, and directories as well as files.
    if (file.rfind("tempbase", 0) == 0 || file == "lastread.tmp") {
      found.push_back(fs::relative(entry.path(), root).string());
    }
  }
  return found;
}

}  // namespace zavik::testing
