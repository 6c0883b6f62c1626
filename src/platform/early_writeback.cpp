// One helper thread, started at the first request, takes the requests in order.
#include "platform/early_writeback.h"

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

class WritebackHelper {
 public:
  ~WritebackHelper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // False when the helper cannot take it (no thread, or too much waiting already): the
  // caller starts the write-back itself.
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
  // Requests come every few MiB written; more than this waiting means the disk lags far
  // behind, and the caller may as well wait for it itself.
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
      write_back_now(request.fd, request.offset, request.length);
      lock.lock();
      serving_ = -1;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Request> waiting_;
  int serving_ = -1;
  bool ending_ = false;
  std::thread thread_;
};

WritebackHelper& helper() {
  static WritebackHelper one;
  return one;
}

}  // namespace

void write_back_soon(int fd, uint64_t offset, uint64_t length) {
  if (!helper().take(fd, offset, length)) write_back_now(fd, offset, length);
}

void settle_write_back(int fd) { helper().settle(fd); }

}  // namespace zavik::platform
