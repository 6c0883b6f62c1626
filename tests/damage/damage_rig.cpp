// Runs, disks, snapshots and packed-base checks for the tests of full disks and damaged
// inputs.
#include "damage_rig.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/run.h"
#include "support/fixture_bytes.h"
#include "support/temp_dir.h"

namespace zavik::testing {

namespace fs = std::filesystem;

namespace {

// Serves as user id and group id alike. The child takes on the same ids that give_to_nobody hands
// the tree to, so it owns the files it works on.
constexpr uid_t kNobody = 65534;

// kStartOfConsole and the cutoff in after_cutoff are written out for this moment, so a change here
// must be made there too.
platform::DateTime run_time() {
  platform::DateTime time;
  time.day = 15;
  time.month = 6;
  time.year = 1994;
  time.hours = 10;
  return time;
}

// `size` bytes that begin with `start` and go on with a pattern of printable bytes.
std::string text_of_size(const std::string& start, size_t size) {
  // A `start` longer than `size` is cut. The pattern goes by position in the whole text: after the
  // 18 bytes of "Text of message 1\r" the next byte is 'a' + 18, an 's'.
  std::string text = start.substr(0, size);
  for (size_t i = text.size(); i < size; ++i) text += char('a' + i % 26);
  return text;
}

// Both callers have already moved into `dir`, so a relative `dir` would make the lock's path
// resolve from inside it; pass an absolute one.
int run_with_console(const std::string& dir, std::vector<const char*> arguments, platform::TextOut& console,
                     bool copy_folders = false) {
  platform::FixedClock clock(run_time());
  run::RunEnvironment environment{console, clock, dir + "/tosser.lock"};
  environment.folders_in_place = !copy_folders;
  arguments.insert(arguments.begin(), "zavik");
  return run::run_zavik(int(arguments.size()), arguments.data(), environment);
}

// The child's console: every piece goes up the pipe at once; the limit drops, and the
// file to free goes, when the text so far shows their trigger.
// Writes `path` so that about `left_free` bytes stay free on its disk.
bool fill(const std::string& path, uint64_t left_free) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(1 << 16, 'F');
  // Free space is measured again before each block. With 140000 bytes free and 100000 to be left,
  // the block shrinks from 65536 to 40000 bytes.
  for (;;) {
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) break;
    const uint64_t free = uint64_t(info.f_bavail) * info.f_frsize;
    if (free <= left_free) break;
    const size_t piece = size_t(std::min<uint64_t>(block.size(), free - left_free));
    if (::write(fd, block.data(), piece) != ssize_t(piece)) break;
  }
  return ::close(fd) == 0;
}

// The triggers act inside write(), before the run can go on, so the disk or limit changes at a
// known point of the run. `setup` is held by reference and must outlive the console.
class ChildConsole final : public platform::TextOut {
 public:
  ChildConsole(int fd, const ChildSetup& setup) : fd_(fd), setup_(setup) {}

  void write(std::string_view text) override {
    // A pipe may take only part of a piece, so the rest is offered again.
    for (size_t done = 0; done < text.size();) {
      const ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
      if (put <= 0) return;
      done += size_t(put);
    }
    seen_.append(text);
    // The flag makes this happen once, though the trigger stays in `seen_` for good. The limit
    // governs files, not pipes, so the console still gets through afterwards.
    if (!lowered_ && !setup_.lower_limit_after.empty() && shown(setup_.lower_limit_after)) {
      const rlimit limit{setup_.lowered_limit, setup_.lowered_limit};
      // Exit codes 94 to 98 mark a step of the rig that failed: 94 filling, 95 freeing, 96
      // changing folder, 97 the limit, 98 dropping privileges.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(97);
      lowered_ = true;
    }
    if (!freed_ && !setup_.free_after.empty() && shown(setup_.free_after)) {
      if (::unlink(setup_.file_to_free.c_str()) != 0) ::_exit(95);
      freed_ = true;
    }
    if (!filled_ && !setup_.fill_after.empty() && shown(setup_.fill_after)) {
      if (!fill(setup_.file_to_fill, setup_.left_free)) ::_exit(94);
      filled_ = true;
    }
  }

 private:
  // Searches all the text so far, so a trigger split over several writes is still found.
  bool shown(const std::string& trigger) const { return seen_.find(trigger) != std::string::npos; }

  int fd_;
  const ChildSetup& setup_;
  std::string seen_;
  bool lowered_ = false;
  bool freed_ = false;
  bool filled_ = false;
};

// In the child: set it up, run, give the exit code. Nothing here returns to the test.
[[noreturn]] void child_run(const std::string& dir, const std::vector<const char*>& arguments, const ChildSetup& setup,
                            int console_fd) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Groups go first and the user last: once the user is no longer root, the process may not change
  // its groups.
  if (setup.as_nobody) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(98);
  }
  // Comes after the change of user, so the folder must be open to nobody as well.
  if (::chdir(dir.c_str()) != 0) ::_exit(96);
  if (setup.file_size_limit != 0) {
    const rlimit limit{setup.file_size_limit, setup.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(97);
  }
  ChildConsole console(console_fd, setup);
  const int code = run_with_console(dir, arguments, console, setup.copy_folders);
  ::_exit(code);
}

// "N.msg" with N from 1 to 4294967295 written without leading zeros, the extension in
// any case: the files a folder area counts as its messages.
bool names_a_message(const std::string& name) {
  // Everything from the first dot on is the extension, so "7.msg.bak" fails. At most ten digits
  // may precede it, which also keeps std::stoull below from overflowing.
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 10 || name[0] == '0') return false;
  for (size_t i = 0; i < dot; ++i) {
    // Turns away "+6.msg", whose sign std::stoull would accept.
    if (name[i] < '0' || name[i] > '9') return false;
  }
  // Ten digits can still be too many: 4294967296 passes the length check and stops here.
  if (std::stoull(name.substr(0, dot)) > 0xFFFFFFFFull) return false;
  std::string extension = name.substr(dot);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".msg";
}

}  // namespace

DosStamp kept_stamp() { return {dos_date(1994, 6, 6), dos_time(12, 30, 0)}; }
DosStamp dropped_stamp() { return {dos_date(1994, 6, 4), dos_time(23, 59, 0)}; }

bool after_cutoff(uint16_t date, uint16_t time) {
  // A DOS date holds the year since 1980 in its top 7 bits, then 4 bits of month and 5 of day.
  // 6.6.1994 is 7366: 7366 >> 9 is 14, so 1994; (7366 >> 5) & 15 is 6; 7366 & 31 is 6. Seconds are
  // left out of the comparison.
  const unsigned fields[] = {1980u + (date >> 9u), (date >> 5u) & 15u, date & 31u, unsigned(time) >> 11u,
                             (unsigned(time) >> 5u) & 63u};
  const unsigned cutoff[] = {1994, 6, 5, 0, 0};
  // The first field that differs decides. A date of 0 reads as 1980 and so is never after the
  // cutoff.
  for (size_t i = 0; i < 5; ++i) {
    if (fields[i] != cutoff[i]) return fields[i] > cutoff[i];
  }
  return false;
}

FixtureMessage squish_message(uint32_t id, bool survives, size_t text_size) {
  FixtureMessage m;
  m.id = id;
  m.arrived = survives ? kept_stamp() : dropped_stamp();
  m.written = m.arrived;
  m.to = "User " + std::to_string(id);
  m.subject = "Subject " + std::to_string(id);
  // The closing zero byte is added as a counted string, because a zero inside the literal would
  // end the conversion to std::string.
  m.control = "\x01MSGID: 2:5020/1 " + std::to_string(1000 + id) + std::string(1, '\0');
  m.text = text_of_size("Text of message " + std::to_string(id) + "\r", text_size);
  return m;
}

FixtureMsgFile folder_message(int number, bool survives, size_t text_size) {
  FixtureMsgFile m;
  m.arrived = survives ? kept_stamp() : dropped_stamp();
  m.written = m.arrived;
  m.subject = "Netmail " + std::to_string(number);
  // The MSGID line is part of the text here, not separate control data as in squish_message, so a
  // small `text_size` cuts into it.
  m.text = text_of_size("\x01MSGID: 2:5020/1 " + std::to_string(number) + "\rHello\r", text_size);
  return m;
}

WholeRun run_in_process(const std::string& dir, std::vector<const char*> arguments) {
  // The control file names its areas by relative paths, so the run has to take place inside `dir`.
  ChangeDir inside(dir);
  platform::StringOut console;
  const int code = run_with_console(dir, std::move(arguments), console);
  return {code, console.text()};
}

WholeRun run_in_child(const std::string& dir, std::vector<const char*> arguments, const ChildSetup& setup) {
  int pipe_fds[2];
  // A failed pipe or fork gives exit code -1, which no finished child can produce.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  // Empties the stdio buffers so that the child does not inherit unwritten test output and print
  // it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(pipe_fds[0]);
    child_run(dir, arguments, setup, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  // The parent's writing end had to be closed first: read reports the end only when no writing end
  // is left open.
  WholeRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.console.append(buffer, size_t(got));
  }
  ::close(pipe_fds[0]);
  // Waiting comes after the pipe is drained. A child blocked on a full pipe would never exit, and
  // both would hang.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool can_drop_to_nobody() { return ::geteuid() == 0; }

void give_to_nobody(const std::string& path) {
  // lchown changes a link itself, not its target. A failed assertion leaves only this function;
  // the calling test goes on with the failure recorded.
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

std::unique_ptr<SmallDisk> SmallDisk::mount(const std::string& folder, size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return nullptr;
  return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
}

// Detaching works even while a file on the disk is still open, where a plain unmount would be
// refused as busy.
SmallDisk::~SmallDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }

uint64_t SmallDisk::free_bytes() const {
  struct statvfs info {};
  // A failed query counts as no space, which makes the assertion in fill_leaving fail.
  if (::statvfs(folder_.c_str(), &info) != 0) return 0;
  return uint64_t(info.f_bavail) * info.f_frsize;
}

void SmallDisk::fill_leaving(const std::string& filler, uint64_t bytes) const {
  const uint64_t free = free_bytes();
  // Also keeps the unsigned subtraction below from wrapping round.
  ASSERT_GT(free, bytes) << "the disk is too small for the test";
  write_file(filler, std::string(size_t(free - bytes), 'F'));
}

std::unique_ptr<ForeignFolder> ForeignFolder::make(const std::string& near) {
  std::string pattern = "/dev/shm/zavik-foreign-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
  // Owned before the checks, so that giving up below also removes the new folder.
  std::unique_ptr<ForeignFolder> folder(new ForeignFolder(pattern));
  struct stat here {};
  struct stat there {};
  // Differing device numbers are what make the folder foreign.
  if (::stat(near.c_str(), &here) != 0 || ::stat(pattern.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
    return nullptr;
  }
  return folder;
}

ForeignFolder::~ForeignFolder() {
  // A destructor must not throw, so errors of the removal are swallowed.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
  out << entry.kind << " mode " << std::oct << entry.mode << std::dec << " ";
  // Long contents print as a length only; the comparison still covers every byte.
  if (entry.kind == 'f' && entry.content.size() > 64) return out << entry.content.size() << " bytes";
  return out << ::testing::PrintToString(entry.content);
}

Tree snapshot(const std::string& root, const std::vector<std::string>& ignore) {
  Tree tree;
  const std::set<std::string> left_out(ignore.begin(), ignore.end());
  auto add = [&](const fs::path& path, const std::string& name) {
    // Only the exact path is left out: the entries inside an ignored folder are still listed under
    // their own paths.
    if (left_out.count(name) != 0) return;
    struct stat info {};
    TreeEntry entry;
    if (::lstat(path.c_str(), &info) != 0) {
      entry.kind = 'x';
    } else {
      // Drops the file type bits, which `kind` stands for, and keeps the permission, set-id and
      // sticky bits.
      entry.mode = info.st_mode & 07777;
      if (S_ISREG(info.st_mode)) {
        entry.kind = 'f';
        entry.content = read_file(path.string());
      } else if (S_ISLNK(info.st_mode)) {
        entry.kind = 'l';
        entry.content = fs::read_symlink(path).string();
      } else if (S_ISDIR(info.st_mode)) {
        entry.kind = 'd';
      }
    }
    tree[name] = entry;
  };
  // The root is an entry too, so a change of its own mode shows up.
  add(root, ".");
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    add(it->path(), fs::relative(it->path(), root).string());
  }
  return tree;
}

void expect_squish_packed(const std::string& path, const std::vector<FixtureMessage>& survivors) {
  SquishReport report = check_squish(path);
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  // Stops here on a wrong count, since the loop indexes both lists together.
  ASSERT_EQ(report.messages.size(), survivors.size());
  for (size_t i = 0; i < survivors.size(); ++i) {
    FixtureMessage renumbered = survivors[i];
    renumbered.id = uint32_t(i + 1);  // the packed copy numbers its messages afresh
    EXPECT_EQ(report.messages[i].id, i + 1);
    EXPECT_EQ(report.messages[i].header, squish_header_bytes(renumbered)) << "message " << i + 1;
    EXPECT_EQ(report.messages[i].control, survivors[i].control) << "message " << i + 1;
    EXPECT_EQ(report.messages[i].text, survivors[i].text) << "message " << i + 1;
  }
  const std::string folder = fs::path(path).parent_path().string();
  for (const char* name : {"tempbase.sqd", "tempbase.sqi", "tempbase.sql"}) {
    // symlink_status does not follow links, so even a dangling link counts as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + name))) << name;
  }
}

void expect_folder_packed(const std::string& folder, const std::vector<FixtureMsgFile>& survivors) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Other files, such as lastread, are passed over.
    if (names_a_message(name)) names.insert(name);
  }
  std::set<std::string> expected;
  for (size_t i = 0; i < survivors.size(); ++i) {
    const std::string name = std::to_string(i + 1) + ".msg";
    expected.insert(name);
    EXPECT_EQ(read_file(folder + "/" + name), msg_file_bytes(survivors[i])) << name;
  }
  // Catches surplus messages, which the loop over the survivors would not notice.
  EXPECT_EQ(names, expected);
  fs::path area(folder);
  // "msg/net/" ends in a slash and has no filename, so its parent would be "msg/net" itself.
  // Stripping the slash first makes the check look for "msg/tempbase".
  if (!area.has_filename()) area = area.parent_path();
  EXPECT_FALSE(fs::exists(fs::symlink_status(area.parent_path() / "tempbase")));
}

}  // namespace zavik::testing
