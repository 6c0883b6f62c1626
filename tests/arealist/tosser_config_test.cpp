// The tosser configuration "squish.cfg": the zone from the Address lines, the area lines
// and their "-$d" periods, the reports of areas passed over, lines read in pieces of
// 1022 characters, text mode, and the lines that end the run.

#include <gtest/gtest.h>

#include "list_run.h"
#include "support/case_names.h"

namespace zavik::arealist {
namespace {

const std::string kAddress = "Address 2:5020/1\n";

// One file content with the outcome expected from it. The defaults describe a list that gives zone
// 2, has no areas, prints nothing and stops at its end, so a row spells out just what differs. A
// row that expects no zone has to set zone to 0 as well, since the number is compared even then.
struct TosserCase {
  const char* name;
  std::string bytes;
  ListResult::Kind zone_kind = ListResult::ok;
  uint16_t zone = 2;
  // Listed in file order, duplicates included, because the vectors are compared element by
  // element.
  std::vector<Area> areas = {};
  std::string console = "";
  ListResult::Kind end = ListResult::end_of_list;
  // Serves two results: the zone's message when zone_kind is fatal, otherwise the message of the
  // result that ended the areas. It is compared as a whole, so the empty default demands a result
  // without text. For no_zone it is not compared at all.
  std::string message = "";
};

// googletest finds this by argument-dependent lookup and prints the case name; otherwise it would
// fall back on dumping the bytes of the struct.
void PrintTo(const TosserCase& c, std::ostream* os) { *os << c.name; }

// Builds the Area expected from a line with a "-$d" token. age_limit is not given and so keeps its
// default true. For "EchoArea C /m/c -$d7" the expectation is squish(7, "/m/", "c"): the path is
// split after its last slash, backslash or colon, and that separator stays with the directory.
Area squish(uint32_t days, std::string directory, std::string base_name, uint32_t max_messages = 0) {
  return {days, "Squish", std::move(directory), std::move(base_name), msgbase::AREA_SQUISH, max_messages};
}

// A line of exactly `length` characters: `start`, blanks, and a line feed when `line_feed`.
std::string padded(const std::string& start, size_t length, bool line_feed) {
  // The line feed counts towards length: the 20 characters of "EchoArea A /m/a -$d4" padded to
  // 1022 get 1001 blanks and then the line feed. start must leave room for it, because the
  // subtraction is unsigned and would wrap to a huge count. The rows on cut lines use this to put
  // a token at the edge of a piece: 1017 characters plus the five of "-$d45" make 1022, so
  // whatever follows belongs to the next piece.
  std::string line = start + std::string(length - start.size() - (line_feed ? 1 : 0), ' ');
  return line_feed ? line + "\n" : line;
}

const TosserCase kCases[] = {
    // The zone.
    {.name = "an address gives its zone", .bytes = kAddress},
    {.name = "empty file", .bytes = "", .zone_kind = ListResult::no_zone, .zone = 0},
    {.name = "no address line", .bytes = "EchoArea A /m/a -$d5\n", .zone_kind = ListResult::no_zone, .zone = 0},
    {.name = "zone 0 then zone 2", .bytes = "Address 0:1/1\nAddress 2:5020/1\n"},
    {.name = "area lines above the first good address are not packed",
     .bytes = "EchoArea A /m/a -$d5\nNetArea N /m/n\nAddress 0:1/1\nEchoArea B /m/b -$d6\nAddress 2:5/1\n"
              "EchoArea C /m/c -$d7\n",
     .areas = {squish(7, "/m/", "c")}},
    {.name = "later address lines are ordinary lines",
     .bytes = "Address 2:1/1\nAddress 3:1/1\nAddress 70000:1/1\nEchoArea C /m/c -$d7\n",
     .areas = {squish(7, "/m/", "c")}},
    {.name = "an address line without line feed ends the file",
     .bytes = "Address 0:1/1\nAddress 2:5020/1",
     .zone_kind = ListResult::no_zone,
     .zone = 0},
    {.name = "address lines without a number are passed over",
     .bytes = "Address\nAddress \nAddress  \t\nAddress x2:1/1\nAddress :2\nAddress -2:1/1\nAddress 2:1/1\n"},
    {.name = "a zone number alone, the keyword in capitals",
     .bytes = "ADDRESS 3\n",
     .zone = 3},
    {.name = "keyword in any case, blanks around", .bytes = "   aDDreSS   4:5/6.7@fidonet  \n", .zone = 4},
    {.name = "a tab after the keyword is no address line",
     .bytes = "Address\t2:1/1\n",
     .zone_kind = ListResult::no_zone,
     .zone = 0},
    {.name = "the zone 65535", .bytes = "Address 65535:1/1\n", .zone = 65535},
    {.name = "the zone 65536",
     .bytes = "; the system\nAddress 65536:1/1\n",
     .zone_kind = ListResult::fatal,
     .zone = 0,
     .message = " squish.cfg: line 2: the zone 65536 of the Address line is above 65535.\n"},

    // Area lines.
    {.name = "keywords in any case",
     .bytes = kAddress + "ECHOAREA A /m/a -$d1\nechoarea B /m/b -$d2\nBadArea C /m/c -$d3\nDUPEAREA D /m/d -$d4\n"
                         "netarea E /m/e -$d5\n  EchoArea   F   /m/f   -$d6  \n",
     .areas = {squish(1, "/m/", "a"), squish(2, "/m/", "b"), squish(3, "/m/", "c"), squish(4, "/m/", "d"),
               squish(5, "/m/", "e"), squish(6, "/m/", "f")}},
    {.name = "other first words are no area lines",
     .bytes = kAddress + "EchoArea\tA /m/a -$d1\nEchoAreas B /m/b -$d2\n; EchoArea C /m/c -$d3\n\n"
                         "LocalArea D /m/d -$d4\n\tEchoArea E /m/e -$d5\n",
     .areas = {}},
    {.name = "an area named twice is taken twice",
     .bytes = kAddress + "EchoArea A /m/a -$d1\nEchoArea A /m/a -$d1\n",
     .areas = {squish(1, "/m/", "a"), squish(1, "/m/", "a")}},
    {.name = "purge days",
     .bytes = kAddress + "EchoArea A /m/a -$d30\nEchoArea B /m/b -$D30 -0\nEchoArea C /m/c -$d\n"
                         "EchoArea D /m/d -$dx\nEchoArea E /m/e -$d5 -$d9\nEchoArea F /m/f -0 -p -$d12 x\n"
                         "EchoArea G /m/g -$d7\t-0\nEchoArea H /m/h -$d0\nEchoArea I /m/i -$d4294967295\n",
     .areas = {squish(30, "/m/", "a"), squish(30, "/m/", "b"), squish(365, "/m/", "c"), squish(365, "/m/", "d"),
               squish(5, "/m/", "e"), squish(12, "/m/", "f"), squish(7, "/m/", "g"), squish(0, "/m/", "h"),
               squish(4294967295u, "/m/", "i")}},
    {.name = "no -$d token: reported and passed over",
     .bytes = kAddress + "EchoArea A /m/a -$\nEchoArea B /m/b -$x30 -d30 $d30 -0\nEchoArea C /m/c -$d3\n"
                         "EchoArea D d:\\mail\\d \n",
     .areas = {squish(3, "/m/", "c")},
     .console = "Area /m/a not Squish type, skipping.\nArea /m/b not Squish type, skipping.\n"
                "Area d:\\mail\\d not Squish type, skipping.\n"},
    {.name = "no token after the path: the report breaks after the base name",
     .bytes = kAddress + "EchoArea TAG /mail/echo\n",
     .console = "Area /mail/echo\n not Squish type, skipping.\n"},
    {.name = "no path token: reported with an empty path",
     .bytes = kAddress + "EchoArea TAG\nNetArea  \nEchoArea TAG \n",
     .console = "Area  not Squish type, skipping.\nArea  not Squish type, skipping.\n"
                "Area \n not Squish type, skipping.\n"},
    {.name = "path splits",
     .bytes = kAddress + "EchoArea A d:base -$d1\nEchoArea B base -$d2\nEchoArea C base.ext -$d3\n"
                         "EchoArea D d:\\mail\\echo -$d4\nEchoArea E /var/mail/echo.sq -$d5\n"
                         "EchoArea F mail\\a/b\\c -$d6\nEchoArea G d:/x/ -$d7\n",
     .areas = {squish(1, "d:", "base"), squish(2, "", "base"), squish(3, "", "base.ext"),
               squish(4, "d:\\mail\\", "echo"), squish(5, "/var/mail/", "echo.sq"), squish(6, "mail\\a/b\\", "c"),
               squish(7, "d:/x/", "")}},
    {.name = "NUL bytes outside the path do no harm",
     .bytes = kAddress + bytes_of("; \0 note\nEchoArea A\0tag /m/a -$d3\0x\n"),
     .areas = {squish(3, "/m/", "a")}},

    // The end of the file and text mode.
    {.name = "a last area line without line feed is not looked at",
     .bytes = kAddress + "EchoArea A /m/a -$d5\nEchoArea B /m/b",
     .areas = {squish(5, "/m/", "a")}},
    {.name = "a last piece of 1022 characters without line feed is not looked at",
     .bytes = kAddress + padded("EchoArea A /m/a -$d5", 1022, false)},
    {.name = "CR LF lines and a final Ctrl-Z",
     .bytes = "Address 2:1/1\r\nEchoArea A /m/a -$d5\r\nEchoArea B /m/b\r\n\x1a",
     .areas = {squish(5, "/m/", "a")},
     .console = "Area /m/b\n not Squish type, skipping.\n"},
    {.name = "a last line without line feed before the Ctrl-Z",
     .bytes = "Address 2:1/1\r\nEchoArea A /m/a -$d5\x1a"},

    // Lines longer than 1022 characters.
    {.name = "a line of 1022 characters is one line",
     .bytes = kAddress + padded("EchoArea A /m/a -$d4", 1022, true),
     .areas = {squish(4, "/m/", "a")}},
    {.name = "a -$d beyond the first 1022 characters is not seen",
     .bytes = kAddress + "EchoArea A /m/a " + std::string(1100, ' ') + "-$d30\n",
     .console = "Area /m/a not Squish type, skipping.\n"},
    {.name = "each piece of a long line is a line of its own",
     .bytes = kAddress + "; " + std::string(1020, 'x') + "EchoArea B /m/b -$d3\n",
     .areas = {squish(3, "/m/", "b")}},
    {.name = "a -$d token complete at the end of a piece",
     .bytes = kAddress + padded("EchoArea A /m/a", 1017, false) + "-$d45" + " more\n" +
              padded("EchoArea B /m/b", 1017, false) + "-$d46" + "\n" +
              padded("EchoArea C /m/c", 1017, false) + "-$d47" + "x\n" +
              padded("EchoArea D /m/d", 1017, false) + "-$d4x" + "8\n",
     .areas = {squish(45, "/m/", "a"), squish(46, "/m/", "b"), squish(47, "/m/", "c"), squish(4, "/m/", "d")}},

    // Count limits.
    {.name = "-$m gives the count limit before or after -$d, in any case; the first counts",
     .bytes = kAddress + "EchoArea A /m/a -$d30 -$m100\nEchoArea B /m/b -$M7 -$d5\nEchoArea C /m/c -$d5 -$m\n"
                         "EchoArea D /m/d -$d5 -$mx\nEchoArea E /m/e -$d5 -$m3 -$m9\nEchoArea F /m/f -$m0 -$d\n"
                         "EchoArea G /m/g -$d5 -$m4294967295\n",
     .areas = {squish(30, "/m/", "a", 100), squish(5, "/m/", "b", 7), squish(5, "/m/", "c"), squish(5, "/m/", "d"),
               squish(5, "/m/", "e", 3), squish(365, "/m/", "f"), squish(5, "/m/", "g", 4294967295u)}},
    {.name = "an area line with -$m but no -$d is still passed over",
     .bytes = kAddress + "EchoArea A /m/a -$m50\nEchoArea B /m/b -$d2 -$m5\n",
     .areas = {squish(2, "/m/", "b", 5)},
     .console = "Area /m/a not Squish type, skipping.\n"},
    {.name = "a count limit above 32 bits",
     .bytes = kAddress + "EchoArea A /m/a -$d3 -$m4294967296\n",
     .end = ListResult::fatal,
     .message = " squish.cfg: line 2: the count limit 4294967296 does not fit in 32 bits.\n"},
    {.name = "a long line cut inside the count limit",
     .bytes = kAddress + padded("EchoArea A /m/a -$d3", 1017, false) + "-$m45" + "5\n",
     .end = ListResult::fatal,
     .message = " squish.cfg: line 2: the line is longer than 1022 characters and is cut inside the count limit "
                "\"-$m45\".\n"},

    // Lines that end the run.
    {.name = "purge days above 32 bits",
     .bytes = kAddress + "EchoArea A /m/a -$d3\n; " + std::string(3000, 'x') + "\nEchoArea B /m/b -$d4294967296\n",
     .areas = {squish(3, "/m/", "a")},
     .end = ListResult::fatal,
     .message = " squish.cfg: line 4: the purge days 4294967296 do not fit in 32 bits.\n"},
    {.name = "a long line cut inside the purge days",
     .bytes = kAddress + padded("EchoArea A /m/a", 1017, false) + "-$d45" + "5\n",
     .end = ListResult::fatal,
     .message = " squish.cfg: line 2: the line is longer than 1022 characters and is cut inside the purge days "
                "\"-$d45\".\n"},
    {.name = "a long line cut right after -$d",
     .bytes = kAddress + padded("EchoArea A /m/a", 1019, false) + "-$d" + "30\n",
     .end = ListResult::fatal,
     .message = " squish.cfg: line 2: the line is longer than 1022 characters and is cut inside the purge days "
                "\"-$d\".\n"},
    {.name = "a NUL byte in the path",
     .bytes = kAddress + bytes_of("EchoArea A /m/a\0b -$d3\n"),
     .end = ListResult::fatal,
     .message = " squish.cfg: line 2: the base path holds a NUL byte.\n"},
};

// Holds no state: a case gets its own temporary folder from read_list_file, so the rows do not
// depend on their order.
class TosserConfigTest : public ::testing::TestWithParam<TosserCase> {};

TEST_P(TosserConfigTest, ReadsZoneAndAreas) {
  const TosserCase& c = GetParam();
  ListRun run = read_list_file(false, c.bytes);
  // A wrong kind stops the test here, because what the later checks may expect depends on the
  // kind.
  ASSERT_EQ(run.zone.kind, c.zone_kind);
  // Checked for failed zones too: those rows expect 0, so a refused zone such as 65536 must not
  // leave a number behind.
  EXPECT_EQ(run.default_zone, c.zone);
  if (c.zone_kind == ListResult::fatal) {
    EXPECT_EQ(run.zone.message, c.message);
  }
  // read_opened_list returns before its first next_area call when the zone is not ok, so areas,
  // console and end hold nothing to compare.
  if (c.zone_kind != ListResult::ok) return;
  // Area's defaulted equality covers the library type, the count limit and age_limit too, so an
  // unexpected value there also fails the row.
  EXPECT_EQ(run.areas, c.areas);
  EXPECT_EQ(run.console, c.console);
  EXPECT_EQ(run.end.kind, c.end);
  EXPECT_EQ(run.end.message, c.message);
}

// ValuesIn takes the whole array, so a new row in kCases runs without further code. googletest
// demands that the names made by the last argument differ from one another.
INSTANTIATE_TEST_SUITE_P(Cases, TosserConfigTest, ::testing::ValuesIn(kCases), testing::ByName());

}  // namespace
}  // namespace zavik::arealist
