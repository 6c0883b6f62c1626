// Opening the area list, the choice of source, and the completed entries: the derived
// paths, the library type, and entries that keep nothing from an earlier area.
#include <filesystem>

#include <gtest/gtest.h>

#include "list_run.h"
#include "platform/text_out.h"
#include "support/temp_dir.h"

namespace zavik::arealist {
namespace {

// The flag picks the file: true the control file, false the tosser configuration. With only the
// latter on disk, true has to fail and not fall back to it.
TEST(AreaList, OpenFailsWithoutTheFile) {
  testing::TempDir dir;
  // The open calls take no path, so the working directory decides which files they find.
  testing::ChangeDir inside(dir.path());
  testing::write_file(dir.file(kTosserConfigName), "Address 2:1/1\n");
  AreaList list;
  EXPECT_FALSE(open_area_list(true, &list));

  // On Linux a directory can be opened for reading, so a successful open alone would not prove
  // that there is a list.
  std::filesystem::create_directory(dir.file(kControlFileName));  // a folder is no list either
  EXPECT_FALSE(open_area_list(true, &list));
  EXPECT_TRUE(open_area_list(false, &list));
}

// Both files lie side by side with different zones, day counts and directories, so reading the
// wrong one shows in each of these values.
TEST(AreaList, ReadsTheFileTheOptionChooses) {
  testing::TempDir dir;
  testing::ChangeDir inside(dir.path());
  // The leading 7 is the zone; then come days, type word, directory and base name.
  testing::write_file(dir.file(kControlFileName), "7\n30 Squish /ctl/ echo\n");
  testing::write_file(dir.file(kTosserConfigName), "Address 3:1/1\nEchoArea E /cfg/echo -$d14\n");

  AreaList control;
  ASSERT_TRUE(open_area_list(true, &control));
  ListRun from_control = read_opened_list(control);
  EXPECT_EQ(from_control.default_zone, 7);
  EXPECT_EQ(from_control.areas, (std::vector<Area>{{30, "Squish", "/ctl/", "echo", msgbase::AREA_SQUISH}}));

  AreaList tosser;
  ASSERT_TRUE(open_area_list(false, &tosser));
  EXPECT_EQ(tosser.file_name, "squish.cfg");
  ListRun from_tosser = read_opened_list(tosser);
  EXPECT_EQ(from_tosser.default_zone, 3);
  EXPECT_EQ(from_tosser.areas, (std::vector<Area>{{14, "Squish", "/cfg/", "echo", msgbase::AREA_SQUISH}}));
}

// The full path is directory and base name joined; the temporary base is tempbase in the same
// directory. The cases cover both separators, a folder area whose trailing separator stays in the
// full path, a drive colon that ends the directory (d:base gives d:tempbase), and a bare name,
// which gives a bare tempbase.
TEST(AreaList, DerivedPaths) {
  const struct {
    bool control;
    std::string bytes;
    std::string full_path;
    std::string temp_base_path;
  } cases[] = {
      {true, "2 30 sq d:\\mail\\ echo", "d:\\mail\\echo", "d:\\mail\\tempbase"},
      {true, "2 30 *.msg d:\\msg\\ net\\", "d:\\msg\\net\\", "d:\\msg\\tempbase"},
      {true, "2 30 sq /var/mail/ echo", "/var/mail/echo", "/var/mail/tempbase"},
      {true, "2 30 *.msg /var/msg/ net/", "/var/msg/net/", "/var/msg/tempbase"},
      {false, "Address 2:1/1\nEchoArea E d:\\mail\\echo -$d1\n", "d:\\mail\\echo", "d:\\mail\\tempbase"},
      {false, "Address 2:1/1\nEchoArea E d:base -$d1\n", "d:base", "d:tempbase"},
      {false, "Address 2:1/1\nEchoArea E echo -$d1\n", "echo", "tempbase"},
      {false, "Address 2:1/1\nEchoArea E /var/mail/echo.sq -$d1\n", "/var/mail/echo.sq", "/var/mail/tempbase"},
  };
  for (const auto& c : cases) {
    ListRun run = read_list_file(c.control, c.bytes);
    ASSERT_EQ(run.entries.size(), 1u) << c.bytes;
    EXPECT_EQ(run.entries[0].full_path, c.full_path);
    EXPECT_EQ(run.entries[0].temp_base_path(), c.temp_base_path);
  }
}

// The leading 2 is the zone; the areas follow with days 1 to 4. *.msg and *.MSG both give type 1,
// so case does not matter; *.msg. with its final dot gives 2, as Squish does. The option adds 0x80
// to the folder type alone: 1 becomes 0x81, 2 stays.
TEST(AreaList, LibraryTypeFollowsTheTypeWordAndTheHighWaterOption) {
  const std::string list = "2 1 *.msg a/ b/ 2 *.MSG a/ c/ 3 Squish a/ d 4 *.msg. a/ e";
  const uint16_t plain[] = {1, 1, 2, 2};
  const uint16_t high_water[] = {0x81, 0x81, 2, 2};
  ListRun without = read_list_file(true, list, false);
  ListRun with = read_list_file(true, list, true);
  ASSERT_EQ(without.entries.size(), 4u);
  ASSERT_EQ(with.entries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(without.entries[i].library_type, plain[i]) << i;
    EXPECT_EQ(with.entries[i].library_type, high_water[i]) << i;
  }
  // The tosser configuration yields Squish bases alone, with the option or without.
  ListRun tosser = read_list_file(false, "Address 2:1/1\nEchoArea E /m/*.msg -$d1\n", true);
  ASSERT_EQ(tosser.entries.size(), 1u);
  EXPECT_EQ(tosser.entries[0].library_type, msgbase::AREA_SQUISH);
}

TEST(AreaList, AnEntryKeepsNothingFromTheAreaBefore) {
  // One entry reused for every call, as the driver does: an area without "-$d" number
  // gets 365 days again, and a folder area after a Squish base and back.
  for (bool control : {true, false}) {
    std::string bytes =
        control ? "2 30 *.msg /a/ b/ 365 sq ./ c" : "Address 2:1/1\nEchoArea A /a/b -$d30\nEchoArea C d -$d\n";
    AreaList list;
    open_area_list_from_bytes(control, bytes, &list);
    msgbase::LibrarySettings settings{};
    ASSERT_EQ(read_zone(list, &settings).kind, ListResult::ok);
    platform::StringOut console;
    AreaEntry entry;
    // The option is on for this call only, so in the control list a high-water bit kept from the
    // first entry would show in the second.
    ASSERT_EQ(next_area(list, true, &entry, console).kind, ListResult::ok);
    EXPECT_EQ(entry.purge_days, 30u);
    ASSERT_EQ(next_area(list, false, &entry, console).kind, ListResult::ok);
    EXPECT_EQ(entry.purge_days, 365u);
    EXPECT_EQ(entry.type_word, control ? "sq" : "Squish");
    // The path d has no separator, so the directory must be emptied; a leftover /a/ would show
    // here.
    EXPECT_EQ(entry.directory, control ? "./" : "");
    EXPECT_EQ(entry.base_name, control ? "c" : "d");
    EXPECT_EQ(entry.full_path, control ? "./c" : "d");
    EXPECT_EQ(entry.library_type, msgbase::AREA_SQUISH);
    EXPECT_EQ(next_area(list, false, &entry, console).kind, ListResult::end_of_list);
  }
}

TEST(AreaList, BytesReadAsText) {
  // The bytes entry reads as the file does: CR LF lines, a final Ctrl-Z.
  const std::string bytes = "Address 2:1/1\r\nEchoArea A /m/a -$d5\r\nEchoArea B /m/b -$d6\x1a";
  AreaList list;
  open_area_list_from_bytes(false, bytes, &list);
  EXPECT_EQ(list.file_name, "squish.cfg");
  ListRun from_bytes = read_opened_list(list);
  ListRun from_file = read_list_file(false, bytes);
  EXPECT_EQ(from_bytes.areas, from_file.areas);
  // Only A is expected: B's line runs into the Ctrl-Z without a line end of its own.
  EXPECT_EQ(from_bytes.areas, (std::vector<Area>{{5, "Squish", "/m/", "a", msgbase::AREA_SQUISH}}));
}

TEST(AreaList, AFailedListStaysFailed) {
  AreaList list;
  // The x stands where the day count of b belongs and makes the list fatal. The entry for c is
  // well formed, yet the count of 1 shows that reading does not resume there.
  open_area_list_from_bytes(true, "2 30 sq /m/ a x sq /m/ b 40 sq /m/ c", &list);
  ListRun run = read_opened_list(list);  // also checks that a further call gives the same
  EXPECT_EQ(run.areas.size(), 1u);
  EXPECT_EQ(run.end.kind, ListResult::fatal);

  AreaList closed;  // never opened
  msgbase::LibrarySettings settings{};
  EXPECT_EQ(read_zone(closed, &settings).kind, ListResult::fatal);
}

}  // namespace
}  // namespace zavik::arealist
