// Independent tasks run by a few worker threads beside the caller, for work that the
// disk can do in several places at once (the renames of several folders).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zavik::platform {

// The processors this process may run on (its affinity), at least 1.
unsigned usable_processors();

// Up to `count` threads running `body`, which take no signals (a stop signal reaches the
// run's own thread); fewer where the system starts no more.
std::vector<std::thread> start_threads_without_signals(unsigned count, const std::function<void()>& body);

class TaskGroup {
 public:
  // `workers` threads; with none (or when no thread can be started) every task runs in
  // the caller, at once.
  explicit TaskGroup(unsigned workers);
  ~TaskGroup();  // waits for every task
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // True when tasks run beside the caller.
  bool parallel() const { return !workers_.empty(); }
  // Runs `task`, in the order given as workers come free. A task reports what it did
  // through what it captured; it must not throw.
  void run(std::function<void()> task);
  // Waits until every task given so far is done.
  void wait();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  size_t running_ = 0;
  bool ending_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zavik::platform
