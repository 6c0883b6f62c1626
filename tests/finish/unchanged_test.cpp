// An area whose pack would change nothing is left as it is. For bases on both sides of
// every condition of that decision, the pass says `unchanged` exactly when the whole pack
// (the same pass with the decision withheld, the lastread renumbering and the replacement)
// gives back every byte of the area, a JAM base but for its modification counter; and an
// area it leaves is untouched, with no packed copy made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "finish/finish.h"
#include "finish/folder_in_place.h"
#include "finish_fixture.h"
#include "msgbase/base_files.h"
#include "pack/pack_area.h"
#include "support/fixture_bytes.h"
#include "support/jam_fixture.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

namespace fs = std::filesystem;
using pack::PackOutcome;

// The run clock is 15.6.1994 and the areas keep 10 days: 5.6.1994 is the cutoff.
const DosStamp kNew{dos_date(1994, 6, 6), dos_time(12, 30, 0)};
// The last minute before the cutoff day, so a message stamped with it is due, while kNew falls on
// the day after the cutoff. Neither lies on 5.6.1994 itself, so no case here rests on how that
// boundary day is treated.
const DosStamp kOld{dos_date(1994, 6, 4), dos_time(23, 59, 0)};
// The same two moments as kNew and kOld in the seconds that JAM headers hold, so both formats meet
// the cutoff at equal distances.
const uint32_t kJamNew = jam_seconds(1994, 6, 6, 12, 30, 0);
const uint32_t kJamOld = jam_seconds(1994, 6, 4, 23, 59, 0);

// An area opened through the library, but never in the form a pack writes: the pass then
// packs it as it packed every area before it could tell.
class WithheldArea final : public msgbase::Area {
 public:
  // Takes over the handle, and the overrides below forward to it. Any other virtual of Area keeps
  // the base class's own answer instead of the inner area's, and that is how the wrapper holds
  // something back from the pass.
  explicit WithheldArea(msgbase::AreaHandle inner) : inner_(std::move(inner)) {}
  int area_close() override { return inner_->area_close(); }
  msgbase::MessageHandle message_open(msgbase::MessageMode mode, uint32_t number) override {
    return inner_->message_open(mode, number);
  }
  int area_lock() override { return inner_->area_lock(); }
  int area_unlock() override { return inner_->area_unlock(); }
  uint32_t get_high_water() override { return inner_->get_high_water(); }
  int set_high_water(uint32_t mark) override { return inner_->set_high_water(mark); }
  uint32_t high_message() const override { return inner_->high_message(); }
  uint16_t last_error() const override { return inner_->last_error(); }
  // The source may itself be a wrapper, since the opener wraps what it opens. The inner area is
  // given the real one, so it never has to deal with a WithheldArea in place of an area of the
  // library.
  int copy_base_settings(const Area& source) override { return inner_->copy_base_settings(unwrapped(source)); }
  int renumber_links(const msgbase::NumberMap& map, Area& source) override {
    // unwrapped() takes and returns const references. The source arrived here as non-const, so the
    // cast only gives back the access that the caller already granted.
    return inner_->renumber_links(map, const_cast<Area&>(unwrapped(source)));
  }

 private:
  // Strips one layer of wrapping, which is as much as wrap() adds. An area that is not wrapped
  // comes back as it is.
  static const Area& unwrapped(const Area& area) {
    const auto* withheld = dynamic_cast<const WithheldArea*>(&area);
    return withheld == nullptr ? area : *withheld->inner_;
  }
  msgbase::AreaHandle inner_;
};

// Stands in for the library as the pass's opener. Both ways of opening, by path and by file set,
// go through wrap(), so no area reaches the pass bare; errors are still read from the library
// itself.
class WithheldOpener final : public pack::AreaOpener {
 public:
  explicit WithheldOpener(msgbase::Library& library) : library_(library) {}
  msgbase::AreaHandle area_open(const std::string& path, msgbase::OpenMode mode, uint16_t type) override {
    return wrap(library_.area_open(path, mode, type));
  }
  msgbase::AreaHandle area_open(const msgbase::BaseFiles& files, msgbase::OpenMode mode, uint16_t type) override {
    return wrap(library_.area_open(files, mode, type));
  }
  uint16_t library_error() const override { return library_.library_error(); }

 private:
  static msgbase::AreaHandle wrap(msgbase::AreaHandle area) {
    // A failed open must stay a null handle. Wrapped, it would look like an open area, and the
    // first forwarded call would go through a null inner_.
    if (!area) return area;
    return std::make_unique<WithheldArea>(std::move(area));
  }
  msgbase::Library& library_;
};

// One area in a mail directory of its own, and the pass over it.
struct Mail {
  // Copies the model entry but moves it into the temporary directory; only the paths are rebuilt,
  // and the base name is kept. The slash matters because full_path is a plain concatenation:
  // directory "/tmp/x/" and base name "echo" give "/tmp/x/echo". The clock at 15 June less
  // purge_days of 10 gives the cutoff of 5 June.
  explicit Mail(const arealist::AreaEntry& like) : entry(like) {
    entry.directory = dir.path() + "/";
    entry.full_path = entry.directory + entry.base_name;
    entry.purge_days = 10;
    msgbase::LibrarySettings settings;
    settings.default_zone = 2;
    library.library_open(settings);
    buffers.allocate();
    clock.day = 15;
    clock.month = 6;
    clock.year = 1994;
    pack_settings.folders_in_place = true;
    pack_settings.show_progress = false;
  }

  // Runs the pass with the same entry, clock and settings either way; only the opener differs. It
  // fills `kills` and `counts`, which finish() reads afterwards, so finish() must follow a pass on
  // the same Mail.
  PackOutcome pass(bool withheld) {
    pack::PackChannels channels{console};
    const msgbase::AreaFiles files = pack::files_of(entry);
    WithheldOpener opener(library);
    if (withheld) return pack::pack_area(entry, files, opener, clock, pack_settings, channels, buffers, kills, counts);
    return pack::pack_area(entry, files, library, clock, pack_settings, channels, buffers, kills, counts);
  }

  // The rest of a pack after its pass, as the driver does it.
  void finish(const PackOutcome& outcome) {
    // An area packed into a temporary base is finished by the shared driver helper; one packed in
    // place takes the two steps further down. A failing ASSERT here returns from finish() alone,
    // so the caller goes on to its own comparison.
    if (!outcome.in_place) {
      ASSERT_EQ(finish_like_driver(entry, kills, console), Finished::replaced) << console.text();
      return;
    }
    // The lastread file is renumbered before the messages are replaced, both from the same kill
    // list. Any result except `failed` is accepted, as some cases have no lastread file to
    // renumber.
    ASSERT_NE(finish::renumber_lastread(entry, kills, console), finish::LastreadResult::failed) << console.text();
    ASSERT_EQ(finish::replace_in_place(entry, kills, counts.high_at_start, outcome.kept_links, console),
              finish::ReplaceResult::replaced)
        << console.text();
  }

  // Declared first, so it is constructed before the members that work on files in it and destroyed
  // after them.
  TempDir dir;
  arealist::AreaEntry entry;
  msgbase::Library library;
  pack::MessageBuffers buffers;
  platform::DateTime clock;
  pack::PackSettings pack_settings;
  platform::StringOut console;
  pack::KillList kills;
  pack::PackCounts counts;
};

// `write` runs twice for each case, in two separate directories, so it must build the same area
// each time and keep no state between calls.
struct Case {
  const char* what;
  // Writes the area into the mail directory `root` (the entry's directory).
  std::function<void(const std::string& root)> write;
  bool unchanged;  // the pass leaves it: a pack would give back every byte
};

// The snapshot with the JAM modification counter of each .jhr taken out.
Snapshot without_counters(Snapshot tree) {
  // Works on its own copy, so the caller's snapshot keeps the real counters for counter_of(). The
  // size tests keep the suffix comparison from starting before the name and make sure bytes 8 to
  // 11 exist. Those four are overwritten with zeros and the length stays the same, so a change in
  // file size still shows.
  for (auto& [name, entry] : tree) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jhr") == 0 && entry.bytes.size() >= 12) {
      entry.bytes.replace(8, 4, 4, '\0');
    }
  }
  return tree;
}

// Reads the same four bytes that without_counters() blanks. A file absent from the snapshot counts
// as 0.
uint32_t counter_of(const Snapshot& tree, const std::string& name) {
  const auto found = tree.find(name);
  return found == tree.end() ? 0 : get32(found->second.bytes, 8);
}

// Tests each case in two halves that must agree: first what the pass decides, then whether a
// forced pack really changes bytes. A wrong decision is thus caught even if the table expects it.
// `jhr` names the header file whose counter is checked, and stays empty for formats without one. A
// failing ASSERT on the outcome ends the whole table, not just that case.
void check_cases(const arealist::AreaEntry& like, const std::vector<Case>& cases, const std::string& jhr = "") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Mail mail(like);
      c.write(mail.dir.path());
      const Snapshot before = snapshot(mail.dir.path());
      const PackOutcome outcome = mail.pass(false);
      ASSERT_EQ(outcome.kind, c.unchanged ? PackOutcome::unchanged : PackOutcome::packed) << mail.console.text();
      if (c.unchanged) {
        // Compares complete snapshots, counters included: an area left alone may not even have its
        // JAM counter raised. Extra files would show here too.
        EXPECT_EQ(snapshot(mail.dir.path()), before) << "an area left as it is changed";
        EXPECT_EQ(mail.console.text().find("Error"), std::string::npos);
      }
    }
    {
      // The same area packed as before this decision existed.
      Mail mail(like);
      c.write(mail.dir.path());
      const Snapshot before = snapshot(mail.dir.path());
      const PackOutcome outcome = mail.pass(true);
      ASSERT_EQ(outcome.kind, PackOutcome::packed) << mail.console.text();
      mail.finish(outcome);
      const Snapshot after = snapshot(mail.dir.path());
      // Compares two truth values, so it fails in both directions: when a pack alters an area
      // expected to be left, and when it alters nothing in an area expected to be packed.
      EXPECT_EQ(without_counters(after) == without_counters(before), c.unchanged)
          << (c.unchanged ? "a pack changes an area the pass would leave" : "a pack changes nothing here");
      if (!jhr.empty() && c.unchanged) {
        // The blanked counter is checked separately: a finished pack raises it by exactly one, so
        // the 41 of jam_base() must become 42.
        EXPECT_EQ(counter_of(after, jhr), counter_of(before, jhr) + 1);
      }
    }
  }
}

// Squish: messages 1 to 4 in a thread, every one arrived after the cutoff, as a pack
// writes them; each case changes one thing.
FixtureBase squish_base() {
  FixtureBase base;
  for (uint32_t id = 1; id <= 4; ++id) {
    FixtureMessage m;
    m.id = id;
    m.to = id % 2 ? "Sysop" : "All";
    m.attributes = id == 3 ? 0x0004 : 0;  // one received, which sets the hash's top bit
    m.arrived = kNew;
    // DOS times count in steps of two seconds, so id * 2 gives the four messages distinct times:
    // 2, 4, 6 and 8 seconds past ten.
    m.written = {dos_date(1994, 6, 1), dos_time(10, 0, id * 2)};
    m.control = "\x01MSGID: 2:100/1 " + std::to_string(id) + std::string(1, '\0');
    m.text = "Message " + std::to_string(id) + ".\r";
    base.messages.push_back(m);
  }
  // The thread is 1 with replies 2 and 3, and 3 with reply 4. Links agree in both directions and
  // stay within 1 to 4, so renumbering has nothing to alter until a case breaks one.
  base.messages[0].replies = {2, 3};
  base.messages[1].reply_to = 1;
  base.messages[2].reply_to = 1;
  base.messages[2].replies = {4};
  base.messages[3].reply_to = 3;
  base.high_water = 3;
  base.base_name = "ECHO";
  // Settings with values other than zero, so that one lost on the way into the new base would show
  // as a changed byte.
  base.skip_count = 2;
  base.count_limit = 100;
  base.age_limit = 30;
  return base;
}

// `change` edits the description before the files are built, and `bytes` edits the finished files,
// for states the builder has no field for. An empty `lastread` writes no file. The default
// pointers include 9, above the highest message 4; with nothing dropped, it must come through a
// pack as 9.
std::function<void(const std::string&)> squish(std::function<void(FixtureBase&)> change,
                                               std::function<void(SquishFiles&)> bytes = {},
                                               std::string lastread = records32({0, 2, 4, 9})) {
  // Captures by copy, because the returned function runs long after the arguments are gone. The
  // base is built anew on every call, so one case's edits never reach another.
  return [=](const std::string& root) {
    FixtureBase base = squish_base();
    if (change) change(base);
    SquishFiles files = build_squish(base);
    if (bytes) bytes(files);
    write_squish_files(root + "/echo", files);
    if (!lastread.empty()) write_file(root + "/echo.sql", lastread);
  };
}

TEST(Unchanged, SquishBaseIsLeftExactlyWhenAPackWouldWriteItsBytesAgain) {
  const std::vector<Case> cases = {
      {"as a pack writes it", squish({}), true},
      {"without a lastread file", squish({}, {}, ""), true},
      {"no message at all", squish([](FixtureBase& b) { b.messages.clear(); }, {}, ""), true},
      {"one message due", squish([](FixtureBase& b) { b.messages[0].arrived = kOld; }), false},
      {"a gap in the numbers", squish([](FixtureBase& b) { b.messages[3].id = 5; }), false},
      {"numbers from 2", squish([](FixtureBase& b) { for (auto& m : b.messages) ++m.id; }), false},
      {"slack after a message", squish([](FixtureBase& b) { b.messages[1].slack = 6; }), false},
      {"slack after the last", squish([](FixtureBase& b) { b.messages[3].slack = 6; }), false},
      {"a free frame", squish([](FixtureBase& b) { b.messages[2].free_before = 40; }), false},
      {"an id without its attribute", squish([](FixtureBase& b) { b.messages[1].id_field = false; }), false},
      {"a link past the highest", squish([](FixtureBase& b) { b.messages[3].reply_to = 5; }), false},
      {"a reply past the highest", squish([](FixtureBase& b) { b.messages[2].replies[1] = 7; }), false},
      {"replies not closed up", squish([](FixtureBase& b) { b.messages[0].replies = {2, 0, 3}; }), false},
      {"an index record past the count", squish([](FixtureBase& b) { b.extra_index_records = 1; }), false},
      {"the next id not one above the highest", squish([](FixtureBase& b) { b.next_id = 9; }), false},
      {"a lastread file with a piece of a record", squish({}, {}, records32({1, 2}) + "\x01"), false},
      {"the index hash of another name",
       squish({}, [](SquishFiles& f) { f.sqi[8 + 12] = char(f.sqi[8 + 12] ^ 1); }), false},
      {"a byte in the header's unused part", squish({}, [](SquishFiles& f) { f.sqd[200] = 'x'; }), false},
      {"the frames in another order than their numbers",
       squish({}, [](SquishFiles& f) {
         // Frames 1 and 2 change places in the file; links and index follow them.
         const uint32_t a = f.frames[0];
         const uint32_t b = f.frames[1];
         // Frame 1 fills a to b and frame 2 fills b to c. Swapping them keeps the total length, so
         // c and everything after it stay valid. With a = 100, b = 130 and c = 180, the second
         // frame lands at 100 and the first at 100 + 50 = 150, ending at 180 again.
         const uint32_t c = f.frames[2];
         const std::string first = f.sqd.substr(a, b - a);
         const std::string second = f.sqd.substr(b, c - b);
         f.sqd.replace(a, c - a, second + first);
         const uint32_t second_at = a;
         const uint32_t first_at = a + uint32_t(second.size());
         put32(f.sqd, second_at + 8, 0);          // prev of the frame now first
         put32(f.sqd, second_at + 4, first_at);   // its next
         put32(f.sqd, first_at + 8, second_at);   // prev of the one after it
         put32(f.sqd, first_at + 4, c);           // its next
         put32(f.sqd, c + 8, first_at);
         // Index records are 12 bytes long and stay in message order; only the frame offsets
         // inside the first two change. The base therefore still reads as messages 1 to 4, and the
         // physical order of the frames is the one thing that differs.
         put32(f.sqi, 0, first_at);
         put32(f.sqi, 12, second_at);
         put32(f.sqd, 104, second_at);  // the first frame in the header
       }),
       false},
      {"bytes after the last frame", squish({}, [](SquishFiles& f) { f.sqd += std::string(8, '\0'); }), false},
  };
  // The "/unused" directory is replaced by Mail, but the base name must match the "/echo" that
  // squish() writes to.
  check_cases(squish_entry("/unused", "echo"), cases);
}

// The base is the one left alone as the first case of the table above, so only the extra
// tempbase.sql can turn the outcome to `packed`. Just the decision is checked; the pack is not
// finished.
TEST(Unchanged, SquishBaseBesideAStaleTemporaryLastreadFileIsPacked) {
  Mail mail(squish_entry("/unused", "echo"));
  squish({})(mail.dir.path());
  write_file(mail.dir.file("tempbase.sql"), records32({7}));
  EXPECT_EQ(mail.pass(false).kind, PackOutcome::packed);
}

// JAM: messages 1 to 4, every one arrived after the cutoff, as a pack writes them.
JamFixtureBase jam_base() {
  JamFixtureBase base;
  for (uint32_t number = 1; number <= 4; ++number) {
    JamFixtureMessage m;
    m.processed = kJamNew;
    m.written = kJamNew - 3600;
    m.subfields = {{2, "From " + std::to_string(number)}, {3, number % 2 ? "Sysop" : "All"}, {6, "Thread"}};
    m.text = "Message " + std::to_string(number) + ".\r";
    base.messages.push_back(m);
  }
  // Message 1 points to its first reply 2, and 2 to the next reply 3. Message 4 names 3 as its
  // parent although 3 lists no reply: a one-sided link is no reason to pack, as long as its number
  // is within the base.
  base.messages[0].first_reply = 2;
  base.messages[1].reply_to = 1;
  base.messages[1].next_reply = 3;
  base.messages[2].reply_to = 1;
  base.messages[3].reply_to = 3;
  base.created = 700000000;
  base.mod_counter = 41;
  base.password_crc = 0x12345678;
  base.reserved = "kept";
  // The second record carries 9, beyond the highest message 4. As in the Squish default, a pointer
  // past the end does not stop the area from being left.
  base.lastread = jam_lastread_record(1, 1, 2, 3) + jam_lastread_record(0xFFFFFFFF, 0xFFFFFFFF, 9, 9);
  return base;
}

std::function<void(const std::string&)> jam(std::function<void(JamFixtureBase&)> change,
                                            std::function<void(JamFiles&)> bytes = {}) {
  // Same two stages as squish(): the description first, then the built bytes. The lastread data is
  // part of the description here, so a case drops the file by resetting that member.
  return [=](const std::string& root) {
    JamFixtureBase base = jam_base();
    if (change) change(base);
    JamFiles files = build_jam(base);
    if (bytes) bytes(files);
    write_jam_files(root + "/chat", files);
  };
}

TEST(Unchanged, JamBaseIsLeftExactlyWhenAPackWouldWriteItsBytesAgainButItsCounter) {
  const std::vector<Case> cases = {
      {"as a pack writes it", jam({}), true},
      {"without a lastread file", jam([](JamFixtureBase& b) { b.lastread.reset(); }), true},
      {"one message due", jam([](JamFixtureBase& b) { b.messages[0].processed = kJamOld; }), false},
      {"a gap record", jam([](JamFixtureBase& b) { b.messages[2].gap = true; }), false},
      {"a deleted header", jam([](JamFixtureBase& b) { b.messages[2].deleted = true; }), false},
      {"an older copy of a header", jam([](JamFixtureBase& b) { b.messages[1].old_copy = true; }), false},
      {"unused text", jam([](JamFixtureBase& b) { b.messages[1].free_text_before = 5; }), false},
      {"numbers from 117", jam([](JamFixtureBase& b) { b.base_number = 117; }), false},
      {"a link past the highest", jam([](JamFixtureBase& b) { b.messages[3].next_reply = 5; }), false},
      {"a first reply past the highest", jam([](JamFixtureBase& b) { b.messages[2].first_reply = 9; }), false},
      {"an active count that is wrong", jam([](JamFixtureBase& b) { b.active = 3; }), false},
      {"a lastread file with a piece of a record",
       jam([](JamFixtureBase& b) { *b.lastread += std::string(3, '\0'); }), false},
      {"a header numbered otherwise", jam({}, [](JamFiles& f) { put32(f.jhr, f.header_offsets[1] + 48, 7); }), false},
      {"bytes after the last header", jam({}, [](JamFiles& f) { f.jhr += std::string(4, '\0'); }), false},
      {"bytes after the last text", jam({}, [](JamFiles& f) { f.jdt += "x"; }), false},
  };
  // Passing the header file's name turns on the check that a forced pack raises the counter by
  // one.
  check_cases(jam_entry("/unused", "chat"), cases, "chat.jhr");
}

// A folder area packed in place: messages 1 to 4, every one arrived after the cutoff.
std::function<void(const std::string&)> folder(std::function<void(std::vector<FixtureMsgFile>&)> change,
                                               std::string lastread = records16({0, 3, 4}),
                                               std::vector<uint32_t> numbers = {1, 2, 3, 4}) {
  // Always writes four messages, so `numbers` needs at least four entries. It sets only the file
  // names: {1, 2, 3, 5} puts the fourth message in 5.msg and leaves the links inside the messages
  // as they were.
  return [=](const std::string& root) {
    std::vector<FixtureMsgFile> messages(4);
    for (size_t i = 0; i < messages.size(); ++i) {
      messages[i].arrived = kNew;
      messages[i].from = "From " + std::to_string(i + 1);
      messages[i].text = "Message " + std::to_string(i + 1) + ".\r";
    }
    messages[0].next_reply = 2;
    messages[1].reply_to = 1;
    messages[2].reply_to = 2;
    if (change) change(messages);
    // The area is a folder inside the mail directory, matching directory plus base name "net" of
    // the entry. It must exist before the message files and the lastread file are written into it.
    fs::create_directory(root + "/net");
    for (size_t i = 0; i < messages.size(); ++i) {
      write_msg_file(root + "/net/" + std::to_string(numbers[i]) + ".msg", messages[i]);
    }
    if (!lastread.empty()) write_file(root + "/net/lastread", lastread);
  };
}

TEST(Unchanged, FolderAreaIsLeftExactlyWhenItsPackInPlaceWouldChangeNothing) {
  const std::vector<Case> cases = {
      {"numbers 1 to 4, links within them", folder({}), true},
      {"without a lastread file", folder({}, ""), true},
      {"one message due", folder([](auto& m) { m[3].arrived = kOld; }), false},
      {"a gap in the numbers", folder({}, records16({0, 3, 4}), {1, 2, 3, 5}), false},
      {"a reply link past the highest", folder([](auto& m) { m[3].reply_to = 9; }), false},
      {"a next-reply link past the highest", folder([](auto& m) { m[2].next_reply = 5; }), false},
      {"a lastread file with a piece of a record", folder({}, records16({1}) + "\x02"), false},
      {"a stale lastread.tmp",
       [](const std::string& root) {
         // Writes the area that the first case expects to be left, then adds the temporary file,
         // so that file alone accounts for the different outcome.
         folder({})(root);
         write_file(root + "/net/lastread.tmp", records16({7}));
       },
       false},
  };
  // No header file is named, as a folder area has no modification counter; its snapshots must
  // match byte for byte.
  check_cases(folder_entry("/unused", "net"), cases);
}

}  // namespace
}  // namespace zavik::testing
