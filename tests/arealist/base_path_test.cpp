// The split of a tosser configuration's base path into drive, folder, name and extension.
#include <gtest/gtest.h>

#include "arealist/base_path.h"

namespace zavik::arealist {
namespace {

TEST(BasePath, SplitsIntoFourParts) {
  const struct {
    std::string_view path, drive, folder, name, extension;
  } cases[] = {
      {"d:base", "d:", "", "base", ""},
      {"base", "", "", "base", ""},
      {"base.ext", "", "", "base", ".ext"},
      {"d:\\mail\\echo", "d:", "\\mail\\", "echo", ""},
      {"/var/mail/echo.sq", "", "/var/mail/", "echo", ".sq"},
      {"mail\\a/b\\c.d.e", "", "mail\\a/b\\", "c.d", ".e"},
      {"/mail.d/echo", "", "/mail.d/", "echo", ""},    // a dot in the folder is no extension
      {"/mail/.echo", "", "/mail/", ".echo", ""},      // a leading dot starts the name
      {"/mail/echo.", "", "/mail/", "echo", "."},
      {"/mail/", "", "/mail/", "", ""},
      {"d:", "d:", "", "", ""},
      {":d:base", "", "", ":d:base", ""},              // no drive: the first character is ":"
      {"d", "", "", "d", ""},
      {"", "", "", "", ""},
      {"/:x", "/:", "", "x", ""},                      // the drive is taken before any separator
      {"echo\n", "", "", "echo\n", ""},                // the line feed of the last token stays
  };
  for (const auto& c : cases) {
    BasePathParts parts = split_base_path(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
    EXPECT_EQ(parts.directory() + parts.base_name(), c.path);  // nothing is cut or lost
  }
}

TEST(BasePath, LongPartsAreKeptWhole) {
  std::string path = "d:/" + std::string(300, 'f') + "/" + std::string(300, 'n') + "." + std::string(300, 'e');
  BasePathParts parts = split_base_path(path);
  EXPECT_EQ(parts.directory(), "d:/" + std::string(300, 'f') + "/");
  EXPECT_EQ(parts.base_name(), std::string(300, 'n') + "." + std::string(300, 'e'));
}

}  // namespace
}  // namespace zavik::arealist
