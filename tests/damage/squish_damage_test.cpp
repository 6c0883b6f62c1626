// Damaged Squish bases in whole runs: truncated and bit-flipped .sqd and .sqi files, from
// a table of cuts and flips and from a seeded loop of random ones. What the run must do
// is worked out from the bytes by a small model written from the format description:
// a base whose header or index contradicts the format ends the run with the damaged-base
// line and is left as it was; otherwise every message whose frame is unreadable gets
// " Can't open message N.", and the packed base holds exactly the other messages that
// arrived after the cutoff, byte for byte but for their reply links, which name the
// copies by their new ids, with the lastread pointers following them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "damage_rig.h"
#include "support/fixture_bytes.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDamaged = " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix echo/one\n";

// echo/one: ids 1, 2, 3, 5, 6, 7 (4 is a gap); 2, 3, 6 and 7 arrived after the cutoff.
// Message 2 has slack in its frame, a free frame lies before message 6.
FixtureBase echo_base() {
  FixtureBase base;
  const uint32_t ids[] = {1, 2, 3, 5, 6, 7};
  const bool survives[] = {false, true, true, false, true, true};
  for (size_t i = 0; i < 6; ++i) base.messages.push_back(squish_message(ids[i], survives[i], 30 + 7 * i));
  base.messages[1].slack = 10;
  base.messages[4].free_before = 64;
  base.high_water = 7;
  base.base_name = "ONE";
  base.skip_count = 3;
  base.count_limit = 500;
  base.age_limit = 60;
  return base;
}

const std::vector<uint32_t> kPointers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100};

// What a run over the base must give, worked out from its bytes.
struct Expected {
  bool damaged = false;
  std::vector<uint32_t> unreadable;  // numbers in the index whose frame cannot be read
  std::vector<uint32_t> copied;      // numbers carried into the packed base, in order
  uint32_t high = 0;                 // the highest number of the base
  // For a base that packs:
  std::vector<CheckedMessage> packed;  // the packed base's messages (id, header, control, text)
  std::vector<uint32_t> pointers;      // the renumbered lastread file
  std::string console;                 // after the start lines
};

bool arrived_after_cutoff(const std::string& header) {
  return after_cutoff(get16(header, 168), get16(header, 170));
}

Expected expect_from(const std::string& sqd, const std::string& sqi) {
  Expected e;
  if (sqd.size() < 256 || get16(sqd, 0) != 256 || get16(sqd, 130) != 28) {
    e.damaged = true;
    return e;
  }
  const uint64_t count = get32(sqd, 4);
  if (sqi.size() % 12 != 0 || sqi.size() < count * 12) {
    e.damaged = true;
    return e;
  }
  for (uint64_t i = 1; i < count; ++i) {
    if (get32(sqi, i * 12 + 4) <= get32(sqi, (i - 1) * 12 + 4)) {
      e.damaged = true;
      return e;
    }
  }

  const uint32_t high = e.high = count == 0 ? 0 : get32(sqi, (count - 1) * 12 + 4);
  std::set<uint32_t> kept;
  uint32_t gaps = uint32_t(high - count);
  std::string cant_open;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t id = get32(sqi, i * 12 + 4);
    const int32_t offset = int32_t(get32(sqi, i * 12));
    const uint64_t at = uint32_t(offset);
    bool sound =
        offset >= 256 && at + 28 + 238 <= sqd.size() && get32(sqd, at) == kSquishFrameId && get16(sqd, at + 24) == 0;
    uint32_t message_length = 0;
    uint32_t control_length = 0;
    if (sound) {
      const uint32_t frame_length = get32(sqd, at + 12);
      message_length = get32(sqd, at + 16);
      control_length = get32(sqd, at + 20);
      sound = message_length >= 238 && message_length <= frame_length && control_length <= message_length - 238 &&
              at + 28 + frame_length <= sqd.size();
    }
    if (!sound) {
      e.unreadable.push_back(id);
      cant_open += " Can't open message " + std::to_string(id) + ".\n";
      continue;
    }
    std::string header = sqd.substr(at + 28, 238);
    if (!arrived_after_cutoff(header)) continue;
    CheckedMessage m;
    m.id = uint32_t(e.packed.size() + 1);
    put32(header, 0, get32(header, 0) | 0x00020000);  // the new base sets the id field
    put32(header, 214, m.id);
    m.header = header;
    m.control = sqd.substr(at + 266, control_length);
    m.text = sqd.substr(at + 266 + control_length, message_length - 238 - control_length);
    e.packed.push_back(m);
    e.copied.push_back(id);
    kept.insert(id);
  }
  for (uint32_t value : kPointers) {
    uint32_t dropped_below = 0;
    for (uint32_t n = 1; n <= value && n <= high; ++n) dropped_below += kept.count(n) == 0 ? 1 : 0;
    e.pointers.push_back(value - dropped_below);
  }
  // Reply links name the copies by their new ids, 0 for anything not copied; the nine
  // reply slots close up.
  const auto new_id = [&](uint32_t old_id) -> uint32_t {
    const auto at = std::find(e.copied.begin(), e.copied.end(), old_id);
    return old_id == 0 || at == e.copied.end() ? 0 : uint32_t(at - e.copied.begin() + 1);
  };
  for (CheckedMessage& m : e.packed) {
    put32(m.header, 174, new_id(get32(m.header, 174)));
    std::vector<uint32_t> replies;
    for (size_t slot = 0; slot < 9; ++slot) {
      if (const uint32_t id = new_id(get32(m.header, 178 + 4 * slot)); id != 0) replies.push_back(id);
    }
    replies.resize(9, 0);
    for (size_t slot = 0; slot < 9; ++slot) put32(m.header, 178 + 4 * slot, replies[slot]);
  }
  const uint32_t killed = high - uint32_t(e.copied.size()) - gaps;
  e.console = " < 5.6.1994  Packing: echo/one  " + cant_open + std::to_string(killed) + " messages killed\nDone!\n";
  return e;
}

// Runs over echo/one as given and checks the outcome against the model. Gives what the
// model expected, for the table's own checks.
Expected run_and_check(const SquishFiles& files) {
  TempDir dir;
  fs::create_directories(dir.file("echo"));
  write_squish_files(dir.file("echo/one"), files);
  write_file(dir.file("echo/one.sql"), records32(kPointers));
  write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n");
  const Tree before = snapshot(dir.file("echo"));
  const Expected e = expect_from(files.sqd, files.sqi);

  WholeRun run = run_in_process(dir.path(), {"-nocntr"});
  if (e.damaged) {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, std::string(kStartOfConsole) + kDamaged);
    EXPECT_EQ(snapshot(dir.file("echo")), before);
    return e;
  }
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, kStartOfConsole + e.console);
  SquishReport report = check_squish(dir.file("echo/one"));
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_EQ(report.messages.size(), e.packed.size());
  for (size_t i = 0; i < std::min(report.messages.size(), e.packed.size()); ++i) {
    EXPECT_EQ(report.messages[i].id, e.packed[i].id);
    EXPECT_EQ(report.messages[i].header, e.packed[i].header) << "message " << i + 1;
    EXPECT_EQ(report.messages[i].control, e.packed[i].control) << "message " << i + 1;
    EXPECT_EQ(report.messages[i].text, e.packed[i].text) << "message " << i + 1;
  }
  if (report.header.size() == 256) {
    // The tosser's settings of the header are kept: name, skip count, limits.
    EXPECT_EQ(report.header.substr(24, 80), files.sqd.substr(24, 80));
    EXPECT_EQ(report.header.substr(12, 4), files.sqd.substr(12, 4));
    EXPECT_EQ(report.header.substr(124, 6), files.sqd.substr(124, 6));
    // A high-water mark at the highest message stays at the highest message.
    if (get32(files.sqd, 16) == e.high) {
      EXPECT_EQ(get32(report.header, 16), e.packed.size());
    }
  }
  EXPECT_EQ(read_records32(dir.file("echo/one.sql")), e.pointers);
  for (const char* name : {"tempbase.sqd", "tempbase.sqi", "tempbase.sql"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(std::string("echo/") + name)))) << name;
  }
  return e;
}

// Changes to one of the two files of a base.
using Damage = std::function<void(SquishFiles&)>;
using FileBytes = std::string SquishFiles::*;
constexpr FileBytes kData = &SquishFiles::sqd;
constexpr FileBytes kIndex = &SquishFiles::sqi;

void flip(std::string& bytes, size_t offset, uint8_t mask) { bytes[offset] = char(uint8_t(bytes[offset]) ^ mask); }

Damage cut_to(FileBytes file, size_t size) {
  return [=](SquishFiles& f) { (f.*file).resize(size); };
}
Damage flip_at(FileBytes file, size_t offset, uint8_t mask) {
  return [=](SquishFiles& f) { flip(f.*file, offset, mask); };
}
Damage set16_at(FileBytes file, size_t offset, uint16_t value) {
  return [=](SquishFiles& f) { put16(f.*file, offset, value); };
}
Damage set32_at(FileBytes file, size_t offset, uint32_t value) {
  return [=](SquishFiles& f) { put32(f.*file, offset, value); };
}
Damage append(FileBytes file, std::string bytes) {
  return [=](SquishFiles& f) { f.*file += bytes; };
}
Damage all_of(std::vector<Damage> damages) {
  return [=](SquishFiles& f) {
    for (const Damage& d : damages) d(f);
  };
}

struct DamageCase {
  const char* what;
  Damage damage;
  bool damaged;
  std::vector<uint32_t> unreadable;
  std::vector<uint32_t> copied;
};

TEST(SquishDamage, TableOfCutsAndFlips) {
  const SquishFiles sound = build_squish(echo_base());
  const std::vector<uint32_t> all = {2, 3, 6, 7};
  // Offsets of a message's frame fields: frame(0) is the frame of id 1 ... frame(5) of id 7.
  const auto frame = [&](size_t i) { return size_t(sound.frames[i]); };
  const auto length_of = [&](size_t i) { return get32(sound.sqd, frame(i) + 16); };
  const auto control_of = [&](size_t i) { return get32(sound.sqd, frame(i) + 20); };
  const auto arrival = [&](size_t i) { return frame(i) + 28 + 168; };
  const auto record = [](size_t i) { return i * 12; };
  const size_t end = sound.sqd.size();
  const DamageCase cases[] = {
      {"sound base", [](SquishFiles&) {}, false, {}, all},
      {".sqd cut to nothing", cut_to(kData, 0), true, {}, {}},
      {".sqd cut inside the header", cut_to(kData, 255), true, {}, {}},
      {".sqd cut after the header", cut_to(kData, 256), false, {1, 2, 3, 5, 6, 7}, {}},
      {".sqd cut inside the frame of 5", cut_to(kData, frame(3) + 100), false, {5, 6, 7}, {2, 3}},
      {".sqd without its last byte", cut_to(kData, end - 1), false, {7}, {2, 3, 6}},
      {"header size flipped", flip_at(kData, 0, 0x01), true, {}, {}},
      {"frame header size flipped", flip_at(kData, 130, 0x04), true, {}, {}},
      {"message count one too many", set32_at(kData, 4, 7), true, {}, {}},
      // The index may hold more records than the count: message 7 no longer counts.
      {"message count one too few", set32_at(kData, 4, 5), false, {}, {2, 3, 6}},
      {"message count 0", set32_at(kData, 4, 0), false, {}, {}},
      {"frame id of 3 flipped", flip_at(kData, frame(2) + 3, 0x80), false, {3}, {2, 6, 7}},
      {"frame of 2 marked free", set16_at(kData, frame(1) + 24, 1), false, {2}, {3, 6, 7}},
      {"frame type of 6 unknown", set16_at(kData, frame(4) + 24, 2), false, {6}, {2, 3, 7}},
      {"message length of 6 beyond its frame", flip_at(kData, frame(4) + 16, 0x01), false, {6}, {2, 3, 7}},
      {"message length of 3 under a header", set32_at(kData, frame(2) + 16, 237), false, {3}, {2, 6, 7}},
      // Message 2 has ten bytes of slack: they become part of its text.
      {"message length of 2 into its slack", set32_at(kData, frame(1) + 16, length_of(1) + 10), false, {}, all},
      {"control length of 3 beyond its message", flip_at(kData, frame(2) + 21, 0x10), false, {3}, {2, 6, 7}},
      {"control length of 6 five bytes short", set32_at(kData, frame(4) + 20, control_of(4) - 5), false, {}, all},
      {"frame length of 7 beyond the file", flip_at(kData, frame(5) + 13, 0x01), false, {7}, {2, 3, 6}},
      {"arrival year of 1 a year later", flip_at(kData, arrival(0) + 1, 0x02), false, {}, {1, 2, 3, 6, 7}},
      {"arrival of 6 in the cutoff's first minute",
       all_of({set16_at(kData, arrival(4), dos_date(1994, 6, 5)), set16_at(kData, arrival(4) + 2, 0)}),
       false,
       {},
       {2, 3, 7}},
      {"a text byte of 7 flipped", flip_at(kData, end - 3, 0x20), false, {}, all},
      {"frame links and end of data flipped",
       all_of({flip_at(kData, frame(2) + 4, 0x40), flip_at(kData, frame(3) + 8, 0x02), flip_at(kData, 120, 0x01)}),
       false,
       {},
       all},
      {".sqi cut to nothing", cut_to(kIndex, 0), true, {}, {}},
      {".sqi cut inside its last record", cut_to(kIndex, 71), true, {}, {}},
      {".sqi one record short", cut_to(kIndex, 60), true, {}, {}},
      {".sqi with one byte more", append(kIndex, "x"), true, {}, {}},
      {".sqi with a record more", append(kIndex, std::string(12, '\xff')), false, {}, all},
      {"index offset of 3 into its text", set32_at(kIndex, record(2), uint32_t(frame(2) + 300)), false, {3}, {2, 6, 7}},
      {"index offset of 5 at the free frame", set32_at(kIndex, record(3), sound.free_frames[0]), false, {5}, all},
      {"index offset of 1 negative", flip_at(kIndex, record(0) + 3, 0x80), false, {1}, all},
      {"index offset of 2 inside the header", set32_at(kIndex, record(1), 100), false, {2}, {3, 6, 7}},
      {"index offset of 6 past the end", flip_at(kIndex, record(4) + 2, 0x10), false, {6}, {2, 3, 7}},
      {"index ids out of order", set32_at(kIndex, record(1) + 4, 1), true, {}, {}},
      {"index id of 7 raised to 9", set32_at(kIndex, record(5) + 4, 9), false, {}, {2, 3, 6, 9}},
      {"index hash flipped", flip_at(kIndex, record(2) + 9, 0xff), false, {}, all},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    SquishFiles files = sound;
    c.damage(files);
    const Expected e = run_and_check(files);
    EXPECT_EQ(e.damaged, c.damaged);
    EXPECT_EQ(e.unreadable, c.unreadable);
    EXPECT_EQ(e.copied, c.copied);
  }
}

// The index or data file missing altogether.
TEST(SquishDamage, MissingFiles) {
  struct Case {
    const char* missing;
    int exit_code;
    std::string console;
  };
  const Case cases[] = {
      {"echo/one.sqi", 1, kDamaged},   // data without its index is no base other programs read
      {"echo/one.sqd", 0, "Done!\n"},  // no base there: passed over without a word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    TempDir dir;
    fs::create_directories(dir.file("echo"));
    write_squish(dir.file("echo/one"), echo_base());
    write_file(dir.file("echo/one.sql"), records32(kPointers));
    write_file(dir.file("zavik.ctl"), "2\n10 Squish echo/ one\n");
    fs::remove(dir.file(c.missing));
    const Tree before = snapshot(dir.file("echo"));
    WholeRun run = run_in_process(dir.path(), {"-nocntr"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.console, kStartOfConsole + c.console);
    EXPECT_EQ(snapshot(dir.file("echo")), before);
  }
}

// Random single-bit flips and cuts anywhere in either file, from a fixed seed, each
// checked against the model.
TEST(SquishDamage, SeededRandomFlipsAndCuts) {
  const SquishFiles sound = build_squish(echo_base());
  std::mt19937 random(19940615);
  for (int round = 0; round < 300; ++round) {
    SquishFiles files = sound;
    const bool in_index = random() % 4 == 0;
    std::string& bytes = in_index ? files.sqi : files.sqd;
    std::string what;
    if (random() % 10 == 0) {
      const size_t cut = random() % bytes.size();
      bytes.resize(cut);
      what = std::string(in_index ? ".sqi" : ".sqd") + " cut to " + std::to_string(cut);
    } else {
      const size_t offset = random() % bytes.size();
      const uint8_t mask = uint8_t(1u << (random() % 8));
      flip(bytes, offset, mask);
      what = std::string(in_index ? ".sqi" : ".sqd") + " byte " + std::to_string(offset) + " ^ " + std::to_string(mask);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + what);
    run_and_check(files);
    if (::testing::Test::HasFailure()) break;  // one round's report is enough
  }
}

}  // namespace
}  // namespace zavik::testing
