// Helpers of the OS-layer tests that look at the system directly (never through the
// layer under test): modes and times by lstat, child processes, a folder on a second
// file system, and recognisable file contents.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace zavik::testing {

struct stat lstat_or_zero(const std::string& path);  // all zero when the path is missing
mode_t mode_bits(const std::string& path);           // permission bits by lstat
bool exists(const std::string& path);                // lstat succeeds

// Writes `bytes` to a new file and gives it exactly `mode` (umask does not matter).
void make_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// `size` bytes that differ from position to position, so a lost or moved block shows.
std::string pattern_bytes(size_t size, unsigned seed = 1);

// The threads of this process other than its first, each with whether it blocks every
// stop signal (SIGTERM, SIGINT, SIGHUP), from /proc/self/task.
std::vector<std::pair<std::string, bool>> other_threads_blocking_stop_signals();

// A child process started with posix_spawnp; standard output and error go to /dev/null.
// With `with_stdin`, its standard input is a pipe that close_stdin() closes, so that a
// child like `cat` runs until the test lets it end. The destructor kills the child if it
// still runs and reaps it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, bool with_stdin);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  bool running();       // not yet ended (waitpid WNOHANG)
  void close_stdin();
  int wait();           // exit status, or 128 + signal; -1 when it never started

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> status_;
};

// Runs the command to its end; its exit status as Child::wait gives it.
int run_command(const std::vector<std::string>& argv);

// `flock -n path true`: true when nobody holds an flock on the file.
bool lock_is_free(const std::string& path);
// Polls until somebody holds the flock on `path`; false after about five seconds.
bool wait_until_locked(const std::string& path);

// A temporary folder in /dev/shm, removed with its contents at the end; usable() is
// false when /dev/shm is missing or on the same file system as `near`.
class OtherFsDir {
 public:
  explicit OtherFsDir(const std::string& near);
  ~OtherFsDir();
  OtherFsDir(const OtherFsDir&) = delete;
  OtherFsDir& operator=(const OtherFsDir&) = delete;

  bool usable() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zavik::testing
