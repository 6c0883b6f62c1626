// The files of each kind of base as found on the disk: each extension in lower case,
// then in upper case, the files of one base independently; two files of one kind are a
// clash; a missing file is named in lower case; the path keeps its own case. A folder's
// lastread file is its name in any case.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using namespace msgbase;

// The paths of the message files and then the lastread file, relative to `dir`.
std::vector<std::string> relative_names(const BaseFiles& files, const TempDir& dir) {
  std::vector<std::string> names;
  for (const BaseFile& file : files.message_files()) names.push_back(file.path.substr(dir.path().size() + 1));
  names.push_back(files.lastread().path.substr(dir.path().size() + 1));
  return names;
}

TEST(BaseFiles, EachFileIsFoundInLowerThenUpperCase) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<std::string> present;
    std::vector<std::string> expected;  // message files in order, then the lastread file
  };
  const Case cases[] = {
      {"Squish, nothing there", AREA_SQUISH, {}, {"Echo.sqd", "Echo.sqi", "Echo.sql"}},
      {"Squish, lower case", AREA_SQUISH, {"Echo.sqd", "Echo.sqi", "Echo.sql"}, {"Echo.sqd", "Echo.sqi", "Echo.sql"}},
      {"Squish, upper case", AREA_SQUISH, {"Echo.SQD", "Echo.SQI", "Echo.SQL"}, {"Echo.SQD", "Echo.SQI", "Echo.SQL"}},
      {"Squish, mixed", AREA_SQUISH, {"Echo.SQD", "Echo.sqi"}, {"Echo.SQD", "Echo.sqi", "Echo.sql"}},
      {"Squish, other spellings are not looked for", AREA_SQUISH, {"Echo.Sqd", "echo.SQD", "ECHO.SQI"},
       {"Echo.sqd", "Echo.sqi", "Echo.sql"}},
      {"JAM, four files", AREA_JAM, {"Echo.JHR", "Echo.jdt", "Echo.JDX", "Echo.jlr"},
       {"Echo.JHR", "Echo.jdt", "Echo.JDX", "Echo.jlr"}},
      {"JAM, nothing there", AREA_JAM, {}, {"Echo.jhr", "Echo.jdt", "Echo.jdx", "Echo.jlr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& name : c.present) write_file(dir.file(name), "x");
    const BaseFiles files = BaseFiles::find(c.type, dir.file("Echo"));
    EXPECT_TRUE(files.known());
    EXPECT_FALSE(files.is_folder());
    EXPECT_FALSE(files.clashing());
    EXPECT_EQ(relative_names(files, dir), c.expected);
    for (const BaseFile& file : files.message_files()) EXPECT_EQ(file.present, ::access(file.path.c_str(), F_OK) == 0);
    EXPECT_EQ(files.data().path, dir.file(c.expected[0]));
    EXPECT_EQ(data_file_path(c.type, dir.file("Echo")), files.data().path) << "the data file looked up alone";
    EXPECT_EQ(files.base_present(), ::access(dir.file(c.expected[0]).c_str(), F_OK) == 0);
  }
}

TEST(BaseFiles, TwoFilesOfOneKindClash) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::vector<std::string> hard_links;  // pairs: a second name of the first file
    const char* clash;
  };
  const Case cases[] = {
      {"data", {"P.sqd", "P.SQD", "P.sqi"}, {}, "P.SQD"},
      {"index", {"P.sqd", "P.sqi", "P.SQI"}, {}, "P.SQI"},
      {"lastread", {"P.sqd", "P.sqi", "P.sql", "P.SQL"}, {}, "P.SQL"},
      // Two names of one file with two links are parted by a replacement: a clash too.
      {"hard link", {"P.sqd", "P.sqi"}, {"P.sqd", "P.SQD"}, "P.SQD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& name : c.present) write_file(dir.file(name), "x");
    if (!c.hard_links.empty()) {
      ASSERT_EQ(::link(dir.file(c.hard_links[0]).c_str(), dir.file(c.hard_links[1]).c_str()), 0);
    }
    const BaseFiles files = BaseFiles::find(AREA_SQUISH, dir.file("P"));
    EXPECT_TRUE(files.clashing());
    EXPECT_EQ(files.clash(), dir.file(c.clash));
    EXPECT_EQ(data_file_path(AREA_SQUISH, dir.file("P")), files.data().path);
  }
}

TEST(BaseFiles, FolderAreaIsItsFolderWithItsLastreadFile) {
  TempDir dir;
  for (uint16_t type : {AREA_MSGDIR, uint16_t(AREA_MSGDIR | AREA_ECHO)}) {
    const BaseFiles files = BaseFiles::find(type, dir.file("Net/"));
    EXPECT_TRUE(files.is_folder());
    ASSERT_EQ(files.message_files().size(), 1u);
    EXPECT_EQ(files.data().path, dir.file("Net/"));
    EXPECT_EQ(files.lastread().path, dir.file("Net/lastread"));
    EXPECT_EQ(files.lastread_record_size(), 2u);
    EXPECT_FALSE(files.base_present());
  }
  ASSERT_EQ(::mkdir(dir.file("Net").c_str(), 0755), 0);
  EXPECT_TRUE(BaseFiles::find(AREA_MSGDIR, dir.file("Net/")).base_present());
}

TEST(BaseFiles, FolderLastreadFileIsItsNameInAnyCase) {
  struct Case {
    const char* what;
    std::vector<std::string> present;  // in the folder Net; ending in "/": a folder
    const char* expected;
    bool present_expected;
    const char* clash;  // null: none
  };
  const Case cases[] = {
      {"none", {"1.MSG"}, "lastread", false, nullptr},
      {"lower case", {"lastread"}, "lastread", true, nullptr},
      {"upper case", {"1.MSG", "LASTREAD"}, "LASTREAD", true, nullptr},
      {"mixed letters", {"LastRead"}, "LastRead", true, nullptr},
      {"a folder of the name counts", {"LASTREAD/"}, "LASTREAD", true, nullptr},
      {"the temporary file and longer names are no lastread file", {"lastread.tmp", "LASTREAD.BAK", "xlastread"},
       "lastread", false, nullptr},
      {"lower and upper case", {"LASTREAD", "lastread"}, "lastread", true, "LASTREAD"},
      {"upper case and mixed letters", {"lastRead", "LASTREAD"}, "LASTREAD", true, "lastRead"},
      {"two in mixed letters", {"lastreaD", "Lastread"}, "Lastread", true, "lastreaD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("Net").c_str(), 0755), 0);
    for (const std::string& name : c.present) {
      if (name.back() == '/') {
        ASSERT_EQ(::mkdir(dir.file("Net/" + name).c_str(), 0755), 0);
      } else {
        write_file(dir.file("Net/" + name), "x");
      }
    }
    const BaseFiles files = BaseFiles::find(AREA_MSGDIR, dir.file("Net/"));
    EXPECT_EQ(files.lastread().path, dir.file(std::string("Net/") + c.expected));
    EXPECT_EQ(files.lastread().present, c.present_expected);
    EXPECT_EQ(files.clash(), c.clash == nullptr ? "" : dir.file(std::string("Net/") + c.clash));
  }
}

TEST(BaseFiles, PackedCopyAndItsLastreadFile) {
  TempDir dir;
  const std::string directory = dir.path() + "/";
  const AreaFiles squish = find_area_files(AREA_SQUISH, directory + "echo", directory);
  EXPECT_EQ(squish.packed.data().path, directory + "tempbase.sqd");
  EXPECT_EQ(squish.lastread_temp, directory + "tempbase.sql");
  EXPECT_EQ(squish.area.lastread_record_size(), 4u);
  const AreaFiles folder = find_area_files(AREA_MSGDIR, directory + "net/", directory);
  EXPECT_EQ(folder.packed.data().path, directory + "tempbase");
  EXPECT_EQ(folder.lastread_temp, directory + "net/lastread.tmp");
  EXPECT_EQ(find_area_files(AREA_JAM, directory + "j", directory).area.lastread_record_size(), 16u);
  // A kind the library does not know has no files.
  EXPECT_FALSE(BaseFiles::find(0x40, directory + "x").known());
  EXPECT_FALSE(known_area_type(0x40));
  EXPECT_TRUE(same_kind(AREA_MSGDIR, AREA_MSGDIR | AREA_ECHO));
  EXPECT_FALSE(same_kind(AREA_MSGDIR, AREA_SQUISH));
}

// Each name a base may have, in either case, alone: taken, as the lookup would find it;
// names of another kind, or nothing at all: free.
TEST(BaseFiles, AnyNameTakenByEachNameOfTheKind) {
  struct Case {
    uint16_t type;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {AREA_SQUISH, {"t.sqd", "t.SQD", "t.sqi", "t.SQI", "t.sql", "t.SQL"}},
      {AREA_JAM, {"t.jhr", "t.JHR", "t.jdt", "t.JDT", "t.jdx", "t.JDX", "t.jlr", "t.JLR"}},
      {AREA_MSGDIR, {"t"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = dir.path() + "/t";
    EXPECT_FALSE(any_name_taken(c.type, base)) << c.type;
    for (const std::string& name : c.names) {
      SCOPED_TRACE(name);
      const std::string path = dir.file(name);
      if (c.type == AREA_MSGDIR) {
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
      } else {
        write_file(path, "x");
      }
      EXPECT_TRUE(any_name_taken(c.type, base));
      EXPECT_TRUE(BaseFiles::find(c.type, base).any_present() || BaseFiles::find(c.type, base).lastread().present);
      for (const Case& other : cases) {
        if (other.type == c.type) continue;
        EXPECT_FALSE(any_name_taken(other.type, base)) << other.type;
      }
      c.type == AREA_MSGDIR ? (void)::rmdir(path.c_str()) : (void)::unlink(path.c_str());
    }
  }
}

}  // namespace
}  // namespace zavik::testing
