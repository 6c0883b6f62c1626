// for_each_index: every index of a batch done exactly once, batch after batch, and in a
// child process forked after the helpers started.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/parallel.h"

namespace zavik::testing {
namespace {

bool each_once(size_t count) {
  std::vector<std::atomic<int>> done(count);
  platform::for_each_index(count, [&](size_t i) { done[i].fetch_add(1); });
  for (const std::atomic<int>& times : done) {
    if (times.load() != 1) return false;
  }
  return true;
}

TEST(ForEachIndex, DoesEveryIndexOnceInEveryBatch) {
  for (size_t count : {0, 1, 2, 3, 64, 1000}) {
    for (int batch = 0; batch < 50; ++batch) ASSERT_TRUE(each_once(count)) << count << " in batch " << batch;
  }
}

TEST(ForEachIndex, WorksInAChildForkedAfterTheHelpersStarted) {
  ASSERT_TRUE(each_once(100));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(each_once(100) && each_once(7) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zavik::testing
