// Worker threads that take tasks in order from one queue.
#include "platform/task_group.h"

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <utility>

namespace zavik::platform {

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? unsigned(count) : 1;
}

std::vector<std::thread> start_threads_without_signals(unsigned count, const std::function<void()>& body) {
  std::vector<std::thread> threads;
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits the signal mask of the thread that creates it, so everything is blocked
  // before the loop; a block set inside `body` would leave a moment in which a worker could take a
  // signal.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads.emplace_back(body);
    } catch (const std::system_error&) {
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return threads;
}

// With no workers the caller runs the tasks.
TaskGroup::TaskGroup(unsigned workers) : workers_(start_threads_without_signals(workers, [this] { serve(); })) {}

TaskGroup::~TaskGroup() {
  {
    // Set under the mutex, or a worker that had just found `ending_` false could miss the wake-up
    // and sleep on while join() waits for it.
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TaskGroup::run(std::function<void()> task) {
  if (workers_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(task));
  }
  work_.notify_one();
}

void TaskGroup::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
}

void TaskGroup::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    // Tests the queue, not `ending_`: with three tasks queued when the destructor runs, the
    // workers still take all three before they return.
    if (waiting_.empty()) return;  // ending, nothing left
    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    // Counted under the same hold as the pop, so wait() can't find the queue empty and `running_`
    // 0 while this task has yet to run.
    ++running_;
    lock.unlock();
    task();
    lock.lock();
    --running_;
    if (waiting_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace zavik::platform
