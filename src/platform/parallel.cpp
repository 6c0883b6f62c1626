// The helpers of for_each_index: a few threads that wait for a batch, take its indexes one
// by one beside the calling thread, and tell it when the batch is done.
#include "platform/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zavik::platform {

namespace {

// More helpers than this gain nothing on calls that each take a few microseconds.
constexpr unsigned kHelpers = 3;

class Helpers {
 public:
  Helpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned wanted = cores <= 1 ? 0 : std::min(kHelpers, cores - 1);
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (...) {
        break;  // fewer helpers: the calling thread does the rest
      }
    }
  }
  ~Helpers() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void run(size_t count, const std::function<void(size_t)>& work) {
    std::lock_guard<std::mutex> one_batch(batch_mutex_);
    if (threads_.empty() || count < 2) {
      for (size_t i = 0; i < count; ++i) work(i);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      work_ = &work;
      count_ = count;
      next_.store(0);
      busy_ = threads_.size();
      ++batch_;
    }
    wake_.notify_all();
    take(work, count);
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [this] { return busy_ == 0; });
    work_ = nullptr;
  }

 private:
  void take(const std::function<void(size_t)>& work, size_t count) {
    for (size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) work(i);
  }

  void serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || batch_ != seen; });
      if (stopping_) return;
      seen = batch_;
      const std::function<void(size_t)>* work = work_;
      const size_t count = count_;
      hold.unlock();
      take(*work, count);
      hold.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex batch_mutex_;  // one batch at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  const std::function<void(size_t)>* work_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t busy_ = 0;
  uint64_t batch_ = 0;
  bool stopping_ = false;
};

}  // namespace

void for_each_index(size_t count, const std::function<void(size_t)>& work) {
  // Threads do not survive a fork: a child process gets helpers of its own.
  static std::mutex owner_mutex;
  static std::unique_ptr<Helpers> helpers;
  static pid_t owner = 0;
  Helpers* serving = nullptr;
  {
    std::lock_guard<std::mutex> hold(owner_mutex);
    const pid_t self = ::getpid();
    if (!helpers || owner != self) {
      if (helpers && owner != self) (void)helpers.release();  // the parent's; its threads are not here
      try {
        helpers = std::make_unique<Helpers>();
      } catch (...) {
        helpers.reset();
      }
      owner = self;
    }
    serving = helpers.get();
  }
  if (serving == nullptr) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  serving->run(count, work);
}

}  // namespace zavik::platform
