// The control file "zavik.ctl": the zone, records over lines or on one line, type words,
// text mode, and the records that end the run.
#include <utility>

#include <gtest/gtest.h>

#include "list_run.h"
#include "support/case_names.h"

namespace zavik::arealist {
namespace {

using msgbase::AREA_JAM;
using msgbase::AREA_MSGDIR;
using msgbase::AREA_SQUISH;

// Feeds literal control files to the reader and compares the zone, the areas in their order and
// the way the list ends. One table drives the parameterised test: a case carries the bytes of a
// file with the expected outcome, and the fixture hands it to a single body that makes the checks.
// That body needs the zone to be accepted, so zones that are too large have a test of their own
// with its own small table. A last test turns on the high-water option, which the table leaves
// off.
struct ControlCase {
  // The last argument may be left out, which stands for a list that ends normally. The parameters
  // share the members' names, so inside the initialisers std::move(bytes) moves from the
  // parameter, not from the member.
  ControlCase(const char* name, std::string bytes, uint16_t zone, std::vector<Area> areas,
              std::string fatal_message = "")
      : name(name),
        bytes(std::move(bytes)),
        zone(zone),
        areas(std::move(areas)),
        fatal_message(std::move(fatal_message)) {}
  const char* name;
  // May hold NUL, escape and Ctrl-Z bytes. A std::string built from a plain literal stops at the
  // first NUL, so the cases with one wrap their literal in bytes_of.
  std::string bytes;
  uint16_t zone;
  std::vector<Area> areas;     // the areas yielded before the list ends
  std::string fatal_message;   // the list ends with this fatal line; empty: at its end
};

// gtest finds this overload through the namespace of the argument and shows the case name in a
// failure instead of a dump of the object's memory.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

// 302 characters with both slashes. It must stand above the table: objects in one source file are
// initialised in the order of their definition, and the table copies this string while it is
// built.
const std::string kLongDirectory = "/" + std::string(300, 'd') + "/";

// A first field that is not wholly digits is not used up as the zone: "2x" leaves the zone at 0
// and is read again as the purge days of record 1. In "30 sq /mail/ echo" the 30 becomes the zone,
// so "sq" lands in the purge days. Records count from 1, so an error in record 2 goes with one
// area already yielded. Purge days may reach 4294967295, which is 2^32 - 1; one more is refused.
// Of the 54 bytes in the overlong purge days, the message shows 40 and "...".
const ControlCase kCases[] = {
    {"empty file", "", 0, {}},
    {"white space only", " \t\n\n  \n", 0, {}},
    {"only the zone", "2\n", 2, {}},
    {"zone 0 is taken as written", "0\n30 Squish /mail/ echo\n", 0, {{30, "Squish", "/mail/", "echo", AREA_SQUISH}}},
    {"leading zeros", "002\n007 sq /m/ e\n", 2, {{7, "sq", "/m/", "e", AREA_SQUISH}}},
    {"record over four lines", "2\n30\n*.msg\n/msg/\nnet/\n", 2, {{30, "*.msg", "/msg/", "net/", AREA_MSGDIR}}},
    {"records sharing one line",
     "2 30 Squish /mail/ echo 14 *.MSG /msg/ net/\n",
     2,
     {{30, "Squish", "/mail/", "echo", AREA_SQUISH}, {14, "*.MSG", "/msg/", "net/", AREA_MSGDIR}}},
    {"a record split anyhow, tabs and runs of white space",
     "\n\n  2\t\t30 Squish\n\n   /mail/\t\techo\n\t14\n*.mSg /msg/\n  net/\n\n",
     2,
     {{30, "Squish", "/mail/", "echo", AREA_SQUISH}, {14, "*.mSg", "/msg/", "net/", AREA_MSGDIR}}},
    {"last record without line end", "2\n30 sq /mail/ echo", 2, {{30, "sq", "/mail/", "echo", AREA_SQUISH}}},
    {"type words", "1 1 *.Msg a/ b/ 2 *.msgs a/ c 3 *.ms a/ d 4 msg a/ e 5 SQUISH a/ f",
     1,
     {{1, "*.Msg", "a/", "b/", AREA_MSGDIR},
      {2, "*.msgs", "a/", "c", AREA_SQUISH},
      {3, "*.ms", "a/", "d", AREA_SQUISH},
      {4, "msg", "a/", "e", AREA_SQUISH},
      {5, "SQUISH", "a/", "f", AREA_SQUISH}}},
    {"JAM type words", "2 1 Jam /j/ a 2 JAM /j/ b 3 jAm /j/ c 4 jams /j/ d 5 ja /j/ e",
     2,
     {{1, "Jam", "/j/", "a", AREA_JAM},
      {2, "JAM", "/j/", "b", AREA_JAM},
      {3, "jAm", "/j/", "c", AREA_JAM},
      {4, "jams", "/j/", "d", AREA_SQUISH},
      {5, "ja", "/j/", "e", AREA_SQUISH}}},
    {"purge days 0 and the largest 32-bit number",
     "2 0 sq /m/ a 4294967295 sq /m/ b",
     2,
     {{0, "sq", "/m/", "a", AREA_SQUISH}, {4294967295u, "sq", "/m/", "b", AREA_SQUISH}}},
    {"CR LF lines and a final Ctrl-Z", "2\r\n30 *.msg /msg/ net/\r\n14 sq /mail/ echo\r\n\x1a", 2,
     {{30, "*.msg", "/msg/", "net/", AREA_MSGDIR}, {14, "sq", "/mail/", "echo", AREA_SQUISH}}},
    {"final Ctrl-Z right after the base name", "2\r\n30 sq /mail/ echo\x1a", 2,
     {{30, "sq", "/mail/", "echo", AREA_SQUISH}}},
    {"a carriage return not before a line feed is text", "2\n30 sq /mail/ echo\r\r\n", 2,
     {{30, "sq", "/mail/", "echo\r", AREA_SQUISH}}},
    {"fields longer than the old fixed fields are kept whole",
     "2\n30 Squish-type " + kLongDirectory + " " + std::string(300, 'b') + "\n", 2,
     {{30, "Squish-type", kLongDirectory, std::string(300, 'b'), AREA_SQUISH}}},
    {"the zone 65535", "65535\n", 65535, {}},

    // A file that does not begin with a number: zone 0, and its first field is read as
    // the purge days of the first record.
    {"no zone, a record first", "Squish /mail/ echo\n", 0, {}, 
     " zavik.ctl: record 1 is malformed: its purge days \"Squish\" are not a decimal number.\n"},
    {"no zone, purge days first", "30 sq /mail/ echo\n", 30, {}, 
     " zavik.ctl: record 1 is malformed: its purge days \"sq\" are not a decimal number.\n"},
    {"a zone with letters after its digits", "2x\n30 sq /m/ e\n", 0, {}, 
     " zavik.ctl: record 1 is malformed: its purge days \"2x\" are not a decimal number.\n"},

    {"the file ends after the purge days", "2\n30 sq /m/ e\n14\n", 2, {{30, "sq", "/m/", "e", AREA_SQUISH}},
     " zavik.ctl: record 2 is incomplete: the file ends after its purge days.\n"},
    {"the file ends after the type word", "2\n30 sq", 2, {}, 
     " zavik.ctl: record 1 is incomplete: the file ends after its type word.\n"},
    {"the file ends after the directory", "2 30 sq /m/ e 7 sq /m/\n\n", 2, {{30, "sq", "/m/", "e", AREA_SQUISH}},
     " zavik.ctl: record 2 is incomplete: the file ends after its directory.\n"},

    {"purge days with letters", "2\n30 sq /m/ e\n30d sq /m/ f\n", 2, {{30, "sq", "/m/", "e", AREA_SQUISH}},
     " zavik.ctl: record 2 is malformed: its purge days \"30d\" are not a decimal number.\n"},
    {"negative purge days", "2\n-1 sq /m/ e\n", 2, {}, 
     " zavik.ctl: record 1 is malformed: its purge days \"-1\" are not a decimal number.\n"},
    {"signed purge days", "2\n+30 sq /m/ e\n", 2, {}, 
     " zavik.ctl: record 1 is malformed: its purge days \"+30\" are not a decimal number.\n"},
    {"purge days above 32 bits", "2\n30 sq /m/ a\n4294967296 sq /m/ e\n", 2, {{30, "sq", "/m/", "a", AREA_SQUISH}},
     " zavik.ctl: record 2 is malformed: its purge days 4294967296 do not fit in 32 bits.\n"},
    {"purge days shown cut and with control bytes as ?",
     "2\n" + std::string(50, 'x') + "\x1b[2J sq /m/ e\n", 2, {}, 
     " zavik.ctl: record 1 is malformed: its purge days \"" + std::string(40, 'x') +
         "...\" are not a decimal number.\n"},
    {"control bytes in the purge days", "2\n3\x1b" "0 sq /m/ e\n", 2, {}, 
     " zavik.ctl: record 1 is malformed: its purge days \"3?0\" are not a decimal number.\n"},
    {"a NUL byte in the directory", bytes_of("2\n30 sq /m\0x/ e\n"), 2, {}, 
     " zavik.ctl: record 1 is malformed: its directory holds a NUL byte.\n"},
    {"a NUL byte in the base name", bytes_of("2\n30 sq /m/ e\0\n"), 2, {}, 
     " zavik.ctl: record 1 is malformed: its base name holds a NUL byte.\n"},
    {"a NUL byte in the type word", bytes_of("2\n30 *.msg\0 /m/ e/\n"), 2, {}, 
     " zavik.ctl: record 1 is malformed: its type word holds a NUL byte.\n"},
};

// Empty because the cases need no shared set-up; it ties the parameter type to the suite name that
// TEST_P and the instantiation use.
class ControlFileTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlFileTest, ReadsZoneAndRecords) {
  const ControlCase& c = GetParam();
  ListRun run = read_list_file(true, c.bytes);
  // Ends the case when the zone is refused. A new case with a zone above 65535 therefore belongs
  // in ZoneAbove65535IsRefused and not in the table.
  ASSERT_EQ(run.zone.kind, ListResult::ok);
  EXPECT_EQ(run.default_zone, c.zone);
  // Compares number, order and fields at once. In a case that ends with an error it also shows
  // that the records before the bad one were still handed out.
  EXPECT_EQ(run.areas, c.areas);
  // The expected kind is derived from the message, so a case that should fail must give its text;
  // left empty, it would demand a normal end.
  EXPECT_EQ(run.end.kind, c.fatal_message.empty() ? ListResult::end_of_list : ListResult::fatal);
  EXPECT_EQ(run.end.message, c.fatal_message);
  EXPECT_EQ(run.console, "");  // the control file never reports on the console
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlFileTest, ::testing::ValuesIn(kCases), testing::ByName());

// The limit is checked on the digits as written, so 4294967296 and even sixty nines get the same
// refusal instead of wrapping round to a small zone.
TEST(ControlFile, ZoneAbove65535IsRefused) {
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"65536\n30 sq /m/ e\n", " zavik.ctl: the zone 65536 is above 65535.\n"},
      {"4294967296 30 sq /m/ e", " zavik.ctl: the zone 4294967296 is above 65535.\n"},
      {std::string(60, '9') + "\n", " zavik.ctl: the zone " + std::string(40, '9') + "... is above 65535.\n"},
  };
  for (const auto& c : cases) {
    ListRun run = read_list_file(true, c.bytes);
    EXPECT_EQ(run.zone.kind, ListResult::fatal) << c.bytes;
    EXPECT_EQ(run.zone.message, c.message);
  }
}

TEST(ControlFile, HighWaterOptionMarksFolderAreasOnly) {
  ListRun run = read_list_file(true, "2\n30 *.MSG /msg/ net/\n14 Squish /mail/ echo\n", true);
  // Must be an ASSERT: the lines below index both areas and would read past the vector if a record
  // were missing.
  ASSERT_EQ(run.areas.size(), 2u);
  // 0x81 is the folder type with the bit 0x80 added by the option; the Squish area keeps its type
  // unchanged.
  EXPECT_EQ(run.areas[0].library_type, 0x81);
  EXPECT_EQ(run.areas[1].library_type, AREA_SQUISH);
}

}  // namespace
}  // namespace zavik::arealist
