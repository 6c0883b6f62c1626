// Deleting a file whose blocks are on the disk makes the caller wait while the file system
// frees them: a tenth of a millisecond and more a file where the disk is mounted with
// discard, which is most of what purging a folder area costs. While a BackgroundRelease
// lives, a file that loses its last name through remove_name or replace_name is held open
// for that moment and closed by helper threads, so the freeing happens beside the run.
// Nothing else changes: the same names go, by the same calls, in the same order; a crash
// frees a held file as it frees any deleted file that was still open. Files on network
// and user-space file systems are not held (NFS would rename a held file aside).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace zavik::platform {

// One lives at a time; its end waits until every held file is closed.
class BackgroundRelease {
 public:
  explicit BackgroundRelease(unsigned helpers = 8);
  ~BackgroundRelease();
  BackgroundRelease(const BackgroundRelease&) = delete;
  BackgroundRelease& operator=(const BackgroundRelease&) = delete;

  // A file held open: its descriptor, and its inode number, which stands for where its
  // blocks lie.
  struct Held {
    int fd = -1;
    uint64_t inode = 0;
  };
  // The file under `path` itself (a link is not followed), opened so that it stays when
  // its name goes; fd -1 when there is none or it is not to be held.
  Held hold(const char* path);
  // Closes the held file later: gathered, and handed to the helpers kHandOver at a time
  // (or at a wait); closed at once, in the caller, when backlog_limit() are waiting
  // already. The helpers close the waiting files in sweeps of ascending inode numbers:
  // the disk frees blocks that lie near each other faster than scattered ones (a third
  // faster here for the dropped files of a big folder).
  void close_later(Held held);
  // Waits until every file handed over is closed; true when one was still open.
  bool wait_until_closed();

  // How many descriptors may wait for a helper: kLargestBacklog, or half the process's
  // descriptor limit where that is lower, so the run keeps far below the limit.
  size_t backlog_limit() const { return backlog_limit_; }

  // Most files wait in a folder of thousands of dropped messages, where the helpers free
  // them more slowly than the run deletes them; the run asks for a descriptor limit of
  // twice this (as far as the hard limit allows) when it starts.
  static constexpr size_t kLargestBacklog = 4096;
  // The caller's files go to the helpers this many at a time, under one lock.
  static constexpr size_t kHandOver = 16;

 private:
  void serve();
  void pass_gathered();

  size_t backlog_limit_ = 0;
  // Files not yet handed over; the callers' threads gather them under their own lock.
  std::mutex gathering_;
  std::vector<Held> gathered_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::set<std::pair<uint64_t, int>> waiting_;  // by inode number
  uint64_t sweep_at_ = 0;  // the inode number closed last: the sweep goes on above it
  size_t closing_ = 0;
  size_t sleeping_ = 0;  // helpers waiting for work
  bool ending_ = false;
  std::vector<std::thread> helpers_;
};

// ::unlink and ::rename (same results, errno set alike), the file that loses its last
// name closed by the living BackgroundRelease, if any.
int remove_name(const char* path);
int replace_name(const char* from, const char* to);

// A write failed with `error`: when it is a lack of space (ENOSPC, EDQUOT) and files were
// still being freed, waits for them and says to try again.
bool retry_after_release(int error);

}  // namespace zavik::platform
