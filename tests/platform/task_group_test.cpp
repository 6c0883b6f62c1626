// TaskGroup: every task given runs once, beside the caller when there are workers and in
// the caller at once when there are none; wait returns when all are done.
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/task_group.h"

namespace zavik::platform {
namespace {

TEST(TaskGroup, EveryTaskRunsOnceAndWaitWaitsForAll) {
  for (const unsigned workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    std::vector<std::atomic<int>> runs(500);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    TaskGroup group(workers);
    EXPECT_EQ(group.parallel(), workers > 0);
    for (size_t i = 0; i < runs.size(); ++i) {
      group.run([&, i] {
        ++runs[i];
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
    }
    group.wait();
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_EQ(threads.contains(std::this_thread::get_id()), workers == 0);
  }
}

TEST(TaskGroup, TasksLeftAtItsEndStillRun) {
  std::atomic<int> runs{0};
  {
    TaskGroup group(2);
    for (int i = 0; i < 100; ++i) group.run([&runs] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 100);
}

}  // namespace
}  // namespace zavik::platform
