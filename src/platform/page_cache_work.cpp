// A helper thread for each kind of work, started at its first request, takes its requests
// in order.
#include "platform/page_cache_work.h"

#include <fcntl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/task_group.h"

namespace zavik::platform {

namespace {

void write_back_now(int fd, uint64_t offset, uint64_t length) {
  (void)::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
}

void drop_pages_now(int fd, uint64_t offset, uint64_t length) {
  (void)::posix_fadvise(fd, off_t(offset), off_t(length), POSIX_FADV_DONTNEED);
}

using PageWork = void (*)(int fd, uint64_t offset, uint64_t length);

class PageCacheHelper {
 public:
  explicit PageCacheHelper(PageWork work) : work_on_(work) {}
  ~PageCacheHelper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // False when the helper cannot take it (no thread, or too much waiting already): the
  // caller does the work itself.
  bool take(int fd, uint64_t offset, uint64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_ || waiting_.size() >= kMostWaiting) return false;
    if (!thread_.joinable()) {
      // Like the other helpers it takes no signals: a stop signal reaches the run's thread.
      std::vector<std::thread> started = start_threads_without_signals(1, [this] { serve(); });
      if (started.empty()) return false;
      thread_ = std::move(started.front());
    }
    try {
      waiting_.push_back({fd, offset, length});
    } catch (...) {
      return false;
    }
    work_.notify_all();
    return true;
  }

  void settle(int fd) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
      return serving_ != fd &&
             std::none_of(waiting_.begin(), waiting_.end(), [&](const Request& request) { return request.fd == fd; });
    });
  }

 private:
  struct Request {
    int fd;
    uint64_t offset;
    uint64_t length;
  };
  // Requests come every few MiB written or read; more than this waiting means the helper
  // lags far behind, and the caller may as well do the work itself.
  static constexpr size_t kMostWaiting = 64;

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      const Request request = waiting_.front();
      waiting_.pop_front();
      serving_ = request.fd;
      lock.unlock();
      work_on_(request.fd, request.offset, request.length);
      lock.lock();
      serving_ = -1;
      done_.notify_all();
    }
  }

  const PageWork work_on_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Request> waiting_;
  int serving_ = -1;
  bool ending_ = false;
  std::thread thread_;
};

PageCacheHelper& write_back_helper() {
  static PageCacheHelper one(write_back_now);
  return one;
}

PageCacheHelper& drop_helper() {
  static PageCacheHelper one(drop_pages_now);
  return one;
}

}  // namespace

void write_back_soon(int fd, uint64_t offset, uint64_t length) {
  if (!write_back_helper().take(fd, offset, length)) write_back_now(fd, offset, length);
}

void drop_pages_soon(int fd, uint64_t offset, uint64_t length) {
  if (!drop_helper().take(fd, offset, length)) drop_pages_now(fd, offset, length);
}

void settle_page_work(int fd) {
  write_back_helper().settle(fd);
  drop_helper().settle(fd);
}

}  // namespace zavik::platform
