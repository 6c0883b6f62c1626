// Files closed by helper threads, and the deletes and renames that hand them over.
#include "platform/background_release.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/task_group.h"

namespace zavik::platform {

namespace {

BackgroundRelease* living = nullptr;

// Network and user-space file systems, where a file still open as its name goes is
// renamed aside instead (NFS) or kept by a server: their files are closed at once.
bool held_elsewhere(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x5346414FUL:  // AFS
    case 0x00C36400UL:  // Ceph
    case 0x73757245UL:  // Coda
    case 0x564CUL:      // NCP
      return true;
    default:
      return false;
  }
}

// Makes `change` (an unlink or rename that may take `leaving`'s last name) with the file
// under `leaving` held, and hands it to the helpers when the change went ahead.
template <typename Change>
int with_file_held(const char* leaving, Change change) {
  const BackgroundRelease::Held held = living == nullptr ? BackgroundRelease::Held{} : living->hold(leaving);
  const int result = change();
  const int error = errno;
  if (held.fd >= 0 && result == 0) {
    living->close_later(held);
  } else if (held.fd >= 0) {
    ::close(held.fd);
  }
  errno = error;
  return result;
}

// The soft descriptor limit, raised towards `wanted` as far as the hard limit allows.
size_t descriptor_limit(size_t wanted) {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(limit.rlim_max, wanted);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : size_t(limit.rlim_cur);
}

}  // namespace

BackgroundRelease::BackgroundRelease(unsigned helpers)
    : backlog_limit_(std::min(kLargestBacklog, descriptor_limit(2 * kLargestBacklog) / 2)) {
  // With no helpers, files are closed by the caller.
  helpers_ = start_threads_without_signals(helpers, [this] { serve(); });
  if (!helpers_.empty()) living = this;
}

BackgroundRelease::~BackgroundRelease() {
  if (living == this) living = nullptr;
  {
    std::lock_guard<std::mutex> gathering(gathering_);
    pass_gathered();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

BackgroundRelease::Held BackgroundRelease::hold(const char* path) {
  const int fd = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  // The files of one folder lie on one file system: it is looked at once for them all,
  // in each thread that deletes or replaces files.
  thread_local std::optional<std::string> checked_folder;
  thread_local bool checked_held = false;  // its files are held
  const char* slash = std::strrchr(path, '/');
  const std::string_view folder(path, slash == nullptr ? 0 : size_t(slash - path));
  if (!checked_folder || folder != *checked_folder) {
    struct statfs where {};
    checked_held = ::fstatfs(fd, &where) == 0 && !held_elsewhere(long(where.f_type));
    checked_folder.emplace(folder);
  }
  struct stat info {};
  if (!checked_held || ::fstat(fd, &info) != 0) {
    ::close(fd);
    return {};
  }
  return {fd, uint64_t(info.st_ino)};
}

void BackgroundRelease::close_later(Held held) {
  std::lock_guard<std::mutex> gathering(gathering_);
  gathered_.push_back(held);
  if (gathered_.size() >= kHandOver) pass_gathered();
}

// With gathering_ held.
void BackgroundRelease::pass_gathered() {
  if (gathered_.empty()) return;
  size_t taken = 0;
  size_t wake = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (; taken < gathered_.size() && waiting_.size() < backlog_limit_; ++taken) {
      waiting_.emplace(gathered_[taken].inode, gathered_[taken].fd);
    }
    // A busy helper takes the next file when it is done; only sleeping ones need waking.
    wake = std::min(sleeping_, taken);
  }
  for (size_t i = taken; i < gathered_.size(); ++i) ::close(gathered_[i].fd);  // the backlog is full
  gathered_.clear();
  for (size_t i = 0; i < wake; ++i) work_.notify_one();
}

bool BackgroundRelease::wait_until_closed() {
  bool gathered = false;
  {
    std::lock_guard<std::mutex> gathering(gathering_);
    gathered = !gathered_.empty();
    pass_gathered();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const bool any = gathered || !waiting_.empty() || closing_ > 0;
  idle_.wait(lock, [this] { return waiting_.empty() && closing_ == 0; });
  return any;
}

void BackgroundRelease::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!ending_ && waiting_.empty()) {
      ++sleeping_;
      work_.wait(lock);
      --sleeping_;
    }
    if (waiting_.empty()) return;  // ending, nothing left
    auto next = waiting_.lower_bound({sweep_at_, -1});
    if (next == waiting_.end()) next = waiting_.begin();  // the next sweep
    const int fd = next->second;
    sweep_at_ = next->first;
    waiting_.erase(next);
    ++closing_;
    lock.unlock();
    ::close(fd);
    lock.lock();
    --closing_;
    if (waiting_.empty() && closing_ == 0) idle_.notify_all();
  }
}

int remove_name(const char* path) {
  return with_file_held(path, [path] { return ::unlink(path); });
}

int replace_name(const char* from, const char* to) {
  return with_file_held(to, [from, to] { return std::rename(from, to); });
}

bool retry_after_release(int error) {
  if ((error != ENOSPC && error != EDQUOT) || living == nullptr) return false;
  return living->wait_until_closed();
}

}  // namespace zavik::platform
