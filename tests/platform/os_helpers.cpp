// Helpers of the OS-layer tests, written on POSIX and the standard library directly.
#include "os_helpers.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

// Gives the platform tests a view of files, processes, locks and threads taken straight from
// system calls and /proc. Child spawns a program and keeps its exit status once it is reaped;
// run_command waits on such a child, lock_is_free runs the flock tool through run_command, and
// wait_until_locked polls lock_is_free. Child and OtherFsDir own what they create and clean it up
// in their destructors.
extern char** environ;

namespace zavik::testing {

struct stat lstat_or_zero(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) info = {};
  return info;
}

mode_t mode_bits(const std::string& path) { return lstat_or_zero(path).st_mode & 07777; }

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void make_file(const std::string& path, const std::string& bytes, mode_t mode) {
  write_file(path, bytes);
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

// The same size and seed give the same bytes again, so a test can rebuild what it expects. The
// unsigned arithmetic wraps, and the high byte is taken because the low bits of such a generator
// repeat after few steps.
std::string pattern_bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

Child::Child(const std::vector<std::string>& argv, bool with_stdin) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the child; otherwise it would hold its own input open
  // and never see the end. The copy made on descriptor 0 loses that flag and survives the exec.
  if (with_stdin && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_stdin) posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  if (with_stdin) {
    ::close(pipe_fds[0]);
    stdin_fd_ = pipe_fds[1];
  }
}

Child::~Child() {
  close_stdin();
  // A set status means the child was already reaped and its pid may belong to another process, so
  // nothing is signalled then.
  if (pid_ > 0 && !status_) {
    if (running()) ::kill(pid_, SIGKILL);
    wait();
  }
}

bool Child::running() {
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == 0) return true;
  // waitpid has reaped the child here and cannot report it twice, so the status is kept for
  // wait(). A child killed by SIGKILL gives 128 + 9 = 137.
  status_ = done < 0 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

void Child::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  if (status_) return *status_;
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &raw, 0);
  } while (done < 0 && errno == EINTR);
  status_ = done < 0 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

int run_command(const std::vector<std::string>& argv) { return Child(argv, false).wait(); }

bool lock_is_free(const std::string& path) { return run_command({"flock", "-n", path, "true"}) == 0; }

bool wait_until_locked(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    // The existence check comes first because flock creates a missing file.
    if (exists(path) && !lock_is_free(path)) return true;
    ::usleep(10000);
  }
  return false;
}

OtherFsDir::OtherFsDir(const std::string& near) {
  struct stat here {}, there {};
  if (::stat(near.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return;
  if (here.st_dev == there.st_dev) return;
  std::string pattern = "/dev/shm/zavik-test-XXXXXX";
  // mkdtemp writes the final name into the pattern; path_ stays empty on failure, so the
  // destructor removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

OtherFsDir::~OtherFsDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::pair<std::string, bool>> other_threads_blocking_stop_signals() {
  std::vector<std::pair<std::string, bool>> threads;
  const std::string main_task = std::to_string(::getpid());
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (dirent* entry = ::readdir(tasks)) {
    const std::string task = entry->d_name;
    if (task == "." || task == ".." || task == main_task) continue;
    std::ifstream status("/proc/self/task/" + task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      bool all = true;
      // Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000.
      for (int signal : {SIGTERM, SIGINT, SIGHUP}) all = all && (blocked & (1ULL << (signal - 1))) != 0;
      threads.emplace_back(task, all);
    }
  }
  ::closedir(tasks);
  return threads;
}

}  // namespace zavik::testing
