// One helper thread, started at the first request, takes the requests in order.
#include "platform/early_writeback.h"

#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zavik::platform {

namespace {

struct Request {
  int fd;
  uint64_t offset;
  uint64_t length;
};

class WritebackHelper {
 public:
  ~WritebackHelper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // False when the helper could not take it (no thread): the caller starts it itself.
  bool take(int fd, uint64_t offset, uint64_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { serve(); });
      } catch (...) {
        return false;
      }
    }
    if (waiting_.size() >= kMostWaiting) return false;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    try {
      waiting_.push_back({own, offset, length});
    } catch (...) {
      ::close(own);
      return false;
    }
    lock.unlock();
    work_.notify_one();
    return true;
  }

 private:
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
      lock.unlock();
      (void)::sync_file_range(request.fd, off_t(request.offset), off_t(request.length), SYNC_FILE_RANGE_WRITE);
      ::close(request.fd);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Request> waiting_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace

void write_back_soon(int fd, uint64_t offset, uint64_t length) {
  static WritebackHelper helper;
  if (!helper.take(fd, offset, length)) {
    (void)::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
  }
}

}  // namespace zavik::platform
