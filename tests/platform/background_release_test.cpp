// remove_name and replace_name: the same names change as with unlink and rename, with or
// without a BackgroundRelease; every file held for its helpers is closed in the end, a
// backlog past the limit included; the helpers take no signals.
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "os_helpers.h"
#include "platform/background_release.h"
#include "support/temp_dir.h"

namespace zavik::testing {
namespace {

using platform::BackgroundRelease;
using platform::remove_name;
using platform::replace_name;

// The descriptors of this process that name something deleted under `folder`.
int held_deleted_files(const std::string& folder) {
  int held = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent* entry = ::readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target - 1);
    if (got <= 0) continue;
    const std::string name(target, size_t(got));
    if (name.rfind(folder, 0) == 0 && name.find("(deleted)") != std::string::npos) ++held;
  }
  ::closedir(fds);
  return held;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// With and without helpers the calls give the same results and leave the same names.
class NameChanges : public ::testing::TestWithParam<bool> {
 protected:
  std::optional<BackgroundRelease> release;
  void SetUp() override {
    if (GetParam()) release.emplace();
  }
  void settle() {
    if (release) release->wait_until_closed();
  }
};

TEST_P(NameChanges, RemoveAndReplaceChangeTheNamesAsUnlinkAndRenameDo) {
  TempDir dir;
  make_file(dir.file("1.msg"), "first");
  make_file(dir.file("area.sqd"), "old data");
  make_file(dir.file("tempbase.sqd"), "packed data");

  EXPECT_EQ(remove_name(dir.file("1.msg").c_str()), 0);
  EXPECT_EQ(replace_name(dir.file("tempbase.sqd").c_str(), dir.file("area.sqd").c_str()), 0);
  EXPECT_FALSE(exists(dir.file("1.msg")));
  EXPECT_FALSE(exists(dir.file("tempbase.sqd")));
  EXPECT_EQ(contents(dir.file("area.sqd")), "packed data");
  // Onto a name that is free, nothing is held.
  make_file(dir.file("2.msg"), "second");
  EXPECT_EQ(replace_name(dir.file("2.msg").c_str(), dir.file("1.msg").c_str()), 0);
  EXPECT_EQ(contents(dir.file("1.msg")), "second");

  settle();
  EXPECT_EQ(held_deleted_files(dir.path()), 0);
}

TEST_P(NameChanges, FailuresChangeNothingAndKeepErrno) {
  TempDir dir;
  make_file(dir.file("area.sqd"), "old data");

  errno = 0;
  EXPECT_EQ(remove_name(dir.file("missing.msg").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(replace_name(dir.file("missing.sqd").c_str(), dir.file("area.sqd").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(contents(dir.file("area.sqd")), "old data");
  // A folder cannot be unlinked; it stays.
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  EXPECT_EQ(remove_name(dir.file("sub").c_str()), -1);
  EXPECT_TRUE(exists(dir.file("sub")));

  if (release) {
    EXPECT_FALSE(release->wait_until_closed()) << "a file was held although no name went";
  }
  EXPECT_EQ(held_deleted_files(dir.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutHelpers, NameChanges, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithHelpers" : "Alone"; });

TEST(BackgroundRelease, EveryHeldFileIsClosedWhenItEnds) {
  TempDir dir;
  {
    BackgroundRelease release;
    // More than the backlog takes, so some may be closed by the caller.
    const size_t count = release.backlog_limit() * 2 + 10;
    for (size_t i = 0; i < count; ++i) {
      make_file(dir.file(std::to_string(i) + ".msg"), pattern_bytes(3000, unsigned(i)));
    }
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(remove_name(dir.file(std::to_string(i) + ".msg").c_str()), 0);
  }
  EXPECT_EQ(held_deleted_files(dir.path()), 0);
}

// Several threads deleting and replacing files at once, in folders of their own (as the
// workers that carry out several folders do): every name changes, and every held file is
// closed in the end.
TEST(BackgroundRelease, ThreadsSideBySideLoseNoHeldFile) {
  TempDir dir;
  const auto folder_of = [&dir](int t) {
    std::string name = "f";
    name += std::to_string(t);
    return dir.file(name) + "/";
  };
  constexpr int kThreads = 8;
  constexpr int kFiles = 300;
  for (int t = 0; t < kThreads; ++t) {
    const std::string folder = folder_of(t);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (int i = 0; i < kFiles; ++i) make_file(folder + std::to_string(i) + ".msg", pattern_bytes(3000, unsigned(i)));
  }
  std::vector<int> failures(kThreads, 0);
  {
    BackgroundRelease release;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures, &folder_of, t] {
        const std::string folder = folder_of(t);
        // Every even file goes over the odd one above it, every odd one left is deleted.
        for (int i = 0; i < kFiles; i += 2) {
          const std::string from = folder + std::to_string(i) + ".msg";
          const std::string to = folder + std::to_string(i + 1) + ".msg";
          if (replace_name(from.c_str(), to.c_str()) != 0) ++failures[t];
        }
        for (int i = 1; i < kFiles; i += 4) {
          if (remove_name((folder + std::to_string(i) + ".msg").c_str()) != 0) ++failures[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(held_deleted_files(dir.path()), 0);
  for (int t = 0; t < kThreads; ++t) {
    const std::string folder = folder_of(t);
    for (int i = 0; i < kFiles; ++i) {
      const bool kept = i % 4 == 3;
      EXPECT_EQ(::access((folder + std::to_string(i) + ".msg").c_str(), F_OK) == 0, kept) << folder << i;
    }
  }
}

struct LimitCase {
  const char* what;
  rlim_t soft, hard;
  size_t backlog, raised_to;
};

// 0 when, under the case's descriptor limits, the backlog and the raised limit are as
// expected and files can still be opened with held files waiting.
int check_backlog_under(const LimitCase& c, const std::string& dir) {
  rlimit limit{c.soft, c.hard};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
  BackgroundRelease release(0);  // no helpers: the backlog is only measured
  if (release.backlog_limit() != c.backlog) return 11;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != c.raised_to) return 12;
  BackgroundRelease helped(1);
  for (int i = 0; i < 40; ++i) {
    const std::string name = dir + "/" + std::to_string(i) + ".msg";
    make_file(name, "x");
    if (remove_name(name.c_str()) != 0) return 13;
  }
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY) >= 0 ? 0 : 14;
}

// The files waiting for the helpers stay below half the descriptor limit, which the run
// raises for them as far as the hard limit lets it. In a child process, whose limits are
// its own.
TEST(BackgroundReleaseDeathTest, BacklogKeepsWithinTheDescriptorLimit) {
  const LimitCase cases[] = {
      {"a low hard limit", 64, 64, 32, 64},
      {"raised to what the backlog needs", 64, 2 * BackgroundRelease::kLargestBacklog + 1,
       BackgroundRelease::kLargestBacklog, 2 * BackgroundRelease::kLargestBacklog},
      {"raised as far as the hard limit goes", 64, 3000, 1500, 3000},
  };
  rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (now.rlim_max != RLIM_INFINITY && c.hard > now.rlim_max) continue;  // not ours to raise
    TempDir dir;
    EXPECT_EXIT(std::_Exit(check_backlog_under(c, dir.path())), ::testing::ExitedWithCode(0), "");
  }
}

// A file removed is gathered until a hand-over's worth is there, so the first wait
// always finds it still open.
TEST(BackgroundRelease, WaitingTellsWhetherAFileWasStillOpen) {
  TempDir dir;
  BackgroundRelease release;
  make_file(dir.file("1.msg"), "x");
  ASSERT_EQ(remove_name(dir.file("1.msg").c_str()), 0);
  EXPECT_EQ(held_deleted_files(dir.path()), 1);
  EXPECT_TRUE(release.wait_until_closed());
  EXPECT_EQ(held_deleted_files(dir.path()), 0);
  EXPECT_FALSE(release.wait_until_closed());
}

TEST(BackgroundRelease, AWriteIsRetriedOnlyForALackOfSpaceWhileFilesWereOpen) {
  TempDir dir;
  EXPECT_FALSE(platform::retry_after_release(ENOSPC)) << "no release lives";
  BackgroundRelease release;
  make_file(dir.file("1.msg"), pattern_bytes(8192));
  make_file(dir.file("2.msg"), pattern_bytes(8192));
  ASSERT_EQ(remove_name(dir.file("1.msg").c_str()), 0);
  for (int error : {EIO, EBADF, EFBIG, EINTR}) EXPECT_FALSE(platform::retry_after_release(error)) << error;
  EXPECT_EQ(held_deleted_files(dir.path()), 1) << "only a lack of space waits for the files being freed";
  EXPECT_TRUE(platform::retry_after_release(ENOSPC));
  EXPECT_EQ(held_deleted_files(dir.path()), 0);
  // Nothing held any more: a retry would only fail again.
  EXPECT_FALSE(platform::retry_after_release(ENOSPC));
  ASSERT_EQ(remove_name(dir.file("2.msg").c_str()), 0);
  EXPECT_TRUE(platform::retry_after_release(EDQUOT));
  EXPECT_FALSE(platform::retry_after_release(EDQUOT));
}

// Each thread of the process other than the first blocks the stop signals.
TEST(BackgroundRelease, HelpersTakeNoStopSignals) {
  BackgroundRelease release;
  const auto helpers = other_threads_blocking_stop_signals();
  EXPECT_FALSE(helpers.empty());
  for (const auto& [task, blocking] : helpers) EXPECT_TRUE(blocking) << task;
}

}  // namespace
}  // namespace zavik::testing
