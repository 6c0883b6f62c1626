// A pass that copies a big base lets the pages of the base's texts leave the page cache
// behind its copies, so that freeing the old file after the replacement has little left to
// take out of the cache; the packed copy and the area's files are the same for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "every_fifth_old.h"
#include "msgbase/pages_behind.h"
#include "real_base_rig.h"

namespace zavik::testing {
namespace {

// The share of the pages of the file at `path` that the page cache holds.
double share_cached(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  void* map = size > 0 ? ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size_t(size) + page - 1) / page);
  const bool known = ::mincore(map, size_t(size), resident.data()) == 0;
  ::munmap(map, size_t(size));
  if (!known) return -1;
  size_t cached = 0;
  for (unsigned char flags : resident) cached += flags & 1;
  return double(cached) / double(resident.size());
}

// Whether the file system of `dir` lets clean pages go when asked (tmpfs keeps them).
bool pages_go_here(const TempDir& dir) {
  const std::string path = dir.file("probe");
  write_file(path, std::string(1 << 20, 'p'));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool asked = fd >= 0 && ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  if (fd >= 0) ::close(fd);
  const bool gone = asked && share_cached(path) == 0.0;
  ::unlink(path.c_str());
  return gone;
}

// Texts of 2.5 steps of pages in all; every fifth message is old.
constexpr int kMessages = 140;
constexpr size_t kTextSize = msgbase::PagesBehind::kStep * 5 / 2 / kMessages;

class PagesLetGo : public RealBase {
 protected:
  // Packs the area, and checks that most of the pages of its file `texts` went while the
  // packed copy is the one a second pass makes from the same files, now read from the disk.
  void expect_pages_let_go(const arealist::AreaEntry& entry, const std::string& texts,
                           const std::vector<std::string>& extensions) {
    if (!pages_go_here(dir)) GTEST_SKIP() << "the test's file system keeps clean pages when asked to let them go";
    const std::string area_texts = dir.file(texts);
    const std::string before = read_file(area_texts);
    const int fd = ::open(area_texts.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fdatasync(fd), 0);  // clean pages, as a night finds the area
    ::close(fd);
    // Written just now, the texts are in the cache, unless the machine needed the memory:
    // then there is nothing to see.
    if (share_cached(area_texts) < 0.9) GTEST_SKIP() << "the page cache did not keep the area's texts";

    const std::vector<std::string> first = take_packed_copy(entry, extensions);
    // The copies let go each step of pages behind them: what stays is the last step or less.
    EXPECT_LT(share_cached(area_texts), 0.4);
    EXPECT_EQ(read_file(area_texts), before);
    const std::vector<std::string> second = take_packed_copy(entry, extensions);
    for (size_t i = 0; i < extensions.size(); ++i) EXPECT_TRUE(first[i] == second[i]) << extensions[i] << " differs";
  }
};

TEST_F(PagesLetGo, SquishBase) {
  write_squish(dir.file("echo"), squish_every_fifth_old(kMessages, kTextSize));
  expect_pages_let_go(entry_for("echo", msgbase::AREA_SQUISH), "echo.sqd", {".sqd", ".sqi"});
}

TEST_F(PagesLetGo, JamBase) {
  write_jam(dir.file("chat"), jam_every_fifth_old(kMessages, kTextSize));
  expect_pages_let_go(entry_for("chat", msgbase::AREA_JAM), "chat.jdt", {".jhr", ".jdt", ".jdx"});
}

}  // namespace
}  // namespace zavik::testing
