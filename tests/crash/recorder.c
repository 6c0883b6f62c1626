/* A preloaded library that records, in order, every call of a process that changes a
 * file or a folder or makes something durable, with what a replay needs: the paths made
 * absolute, the inode numbers of the files written, and the bytes of every write. The
 * record goes to the file named by $ZAVIK_CRASH_RECORD (nothing is recorded without it).
 *
 * Each record is one tag letter, then its fields, each ended by a NUL byte, then for a
 * write the bytes themselves:
 *   C ino mode path     a new file was created (open with O_CREAT, creat)
 *   T ino size          a file's size was set (ftruncate, truncate, O_TRUNC, fallocate
 *                       without FALLOC_FL_KEEP_SIZE; with it a file keeps its size and bytes)
 *   W ino offset length bytes...
 *   K ino offset length bytes...   bytes copied in the kernel (copy_file_range), read back
 *   R from to flags     rename (flags of renameat2)
 *   L from to           hard link
 *   U path              unlink
 *   D path              rmdir
 *   M path              mkdir
 *   A ino mode          permission bits set
 *   O ino               owner or group set (not replayed: ownership is not compared)
 *   F ino kind path     fsync or fdatasync; kind "d" for a folder, "f" for a file
 *   S path              syncfs of the file system holding path
 *   N ino               sync_file_range (no durability, only a point)
 * Only calls that succeed are recorded. The real calls are reached with dlsym(RTLD_NEXT).
 */
#undef _FORTIFY_SOURCE /* the wrappers define the very functions it would inline */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* A record is written by several put calls; holding this mutex across them keeps records of
   different threads from mixing. */
static pthread_mutex_t record_mutex = PTHREAD_MUTEX_INITIALIZER;
/* Set by the first call of recording() and kept for the life of the process. */
static int record_fd = -2; /* -2: not opened yet; -1: not recording */

/* Takes the pointer type from the declared prototype, so a wrapper calls the real function with
   checked arguments. The lookup is repeated at each use. */
#define REAL(name) ((__typeof__(&name))real_symbol(#name))

/* RTLD_NEXT searches the libraries loaded after this one, so it finds the libc function and not
   the wrapper of the same name, which would call itself without end. */
static void* real_symbol(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == NULL) {
    /* Printed by a raw system call: write() is wrapped here and needs real_symbol itself, so it
       could end up back in this branch. */
    static const char message[] = "crash recorder: a libc symbol is missing\n";
    (void)!syscall(SYS_write, 2, message, sizeof message - 1);
    abort();
  }
  return symbol;
}

/* Raw writes to the record, past every wrapper. */
static void put(const void* data, size_t length) {
  const char* bytes = data;
  while (length > 0) {
    /* The raw call keeps the record's own bytes from being recorded in turn. syscall() returns -1
       and sets errno like a libc wrapper, which the next line relies on. */
    long done = syscall(SYS_write, record_fd, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) abort(); /* a record with a hole would replay wrongly */
    /* A short write is continued from where it stopped. */
    bytes += done;
    length -= (size_t)done;
  }
}

/* Opens the record on first use and answers whether calls are to be recorded. Wrappers ask this
   before doing any work that serves the record alone. */
static int recording(void) {
  if (record_fd == -2) {
    const char* path = getenv("ZAVIK_CRASH_RECORD");
    /* There is no O_CREAT, so the record file must exist before the process starts. O_APPEND lets
       several processes add to one file without overwriting each other, and O_CLOEXEC makes a
       program started by exec open the record for itself. */
    record_fd = path == NULL ? -1 : (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CLOEXEC);
    /* A record that was asked for but cannot be opened ends the process; going on would give a run
       that looks as if nothing had been changed. */
    if (path != NULL && record_fd < 0) abort();
  }
  return record_fd >= 0;
}

/* The added 1 writes the terminating NUL, which ends the field. A path cannot hold a NUL, so it
   needs no escaping. */
static void field(const char* text) { put(text, strlen(text) + 1); }

/* Numbers go out as decimal text, so the record does not depend on integer size or byte order. The
   longest long long takes 20 characters and a NUL, well within 32. */
static void number(long long value) {
  char text[32];
  snprintf(text, sizeof text, "%lld", value);
  field(text);
}

/* The absolute path of `path` as seen from `dirfd`. */
static void absolute(int dirfd, const char* path, char* out) {
  /* As in the *at calls themselves, an absolute path makes dirfd irrelevant. */
  if (path[0] == '/') {
    snprintf(out, PATH_MAX, "%s", path);
    return;
  }
  char base[PATH_MAX] = "";
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) base[0] = 0;
  } else {
    char link[64];
    /* The kernel shows an open folder's path as the target of this link. With dirfd open on
       /tmp/x, the path "a" becomes "/tmp/x/a"; "." and ".." parts are kept as they are. */
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    /* readlink adds no NUL, so one byte is kept free for the terminator set below. */
    ssize_t got = readlink(link, base, sizeof base - 1);
    base[got < 0 ? 0 : got] = 0;
  }
  /* A path too long to record is cut; the test's trees are never that deep. */
  if (snprintf(out, PATH_MAX, "%s/%s", base, path) >= PATH_MAX) out[PATH_MAX - 1] = 0;
}

/* Gives the path the descriptor has now, which after a rename is the new one. out must hold
   PATH_MAX bytes and becomes empty when the link cannot be read. */
static void fd_path(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t got = readlink(link, out, PATH_MAX - 1);
  out[got < 0 ? 0 : got] = 0;
}

/* Gives -1 when fstat fails and then leaves *regular alone, so callers that pass it set it to 0
   first. Inode numbers tie writes to a file whatever name it has at the time. */
static long long fd_inode(int fd, int* regular) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  if (regular != NULL) *regular = S_ISREG(info.st_mode);
  return (long long)info.st_ino;
}

/* The mutex is not recursive: code between lock and unlock must not call a wrapper of this file
   that records, or the thread would wait for itself. */
static void lock(void) { pthread_mutex_lock(&record_mutex); }
static void unlock(void) { pthread_mutex_unlock(&record_mutex); }

/* ------------------------------------------------------------ opening */

static int after_open(int fd, int dirfd, const char* path, int flags, int existed, off_t old_size) {
  /* A failed open is handed straight back, with the errno of the real call. */
  if (fd < 0 || !recording()) return fd;
  int saved = errno;
  int regular = 0;
  long long inode = fd_inode(fd, &regular);
  /* Folders, devices and pipes opened here leave no record. */
  if (regular) {
    lock();
    /* The file counts as new when before_open did not find it and the caller allowed creation. */
    if (!existed && (flags & O_CREAT)) {
      char full[PATH_MAX];
      absolute(dirfd, path, full);
      struct stat info;
      put("C", 1);
      number(inode);
      /* The mode is read back from the file because the umask has already been applied: 0666 asked
         for under umask 022 is recorded as 0644. */
      number(fstat(fd, &info) == 0 ? (long long)(info.st_mode & 07777) : 0600);
      field(full);
    } else if ((flags & O_TRUNC) && old_size > 0 && (flags & O_ACCMODE) != O_RDONLY) {
      /* Reached when an existing file that held bytes was cut by a writable open. Cutting an empty
         file changes nothing and is left out. */
      put("T", 1);
      number(inode);
      number(0);
    }
    unlock();
  }
  errno = saved;
  return fd;
}

/* Has to run before the real open: afterwards a new file exists and a truncated one has size 0, so
   neither change could be told any more. */
static void before_open(int dirfd, const char* path, int* existed, off_t* old_size) {
  struct stat info;
  *existed = fstatat(dirfd, path, &info, 0) == 0;
  *old_size = *existed ? info.st_size : 0;
}

/* Declares mode in the calling wrapper. The third argument may be read just when the flags promise
   it. The test uses __O_TMPFILE because O_TMPFILE also contains O_DIRECTORY, and would match a
   plain open of a folder. */
#define OPEN_MODE(flags)                                  \
  mode_t mode = 0;                                        \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {                \
    va_list arguments;                                    \
    va_start(arguments, flags);                           \
    mode = (mode_t)va_arg(arguments, int);                \
    va_end(arguments);                                    \
  }

/* Looks at the path, makes the real call, then records, in that order. Without a creating flag
   mode is 0, which the real open ignores. */
#define OPEN_WRAPPER(name)                                                          \
  int name(const char* path, int flags, ...) {                                     \
    OPEN_MODE(flags)                                                                \
    int existed;                                                                    \
    off_t old_size;                                                                 \
    before_open(AT_FDCWD, path, &existed, &old_size);                               \
    return after_open(REAL(name)(path, flags, mode), AT_FDCWD, path, flags, existed, old_size); \
  }

/* Passes dirfd to the look before, the real call and the record, so a relative path means the same
   file in all three. */
#define OPENAT_WRAPPER(name)                                                        \
  int name(int dirfd, const char* path, int flags, ...) {                          \
    OPEN_MODE(flags)                                                                \
    int existed;                                                                    \
    off_t old_size;                                                                 \
    before_open(dirfd, path, &existed, &old_size);                                  \
    return after_open(REAL(name)(dirfd, path, flags, mode), dirfd, path, flags, existed, old_size); \
  }

/* Programs built for large files call the 64 names, which are symbols of their own, so both sets
   need a wrapper. */
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

/* What a caller built with _FORTIFY_SOURCE reaches for an open without a mode. */
int __open_2(const char* path, int flags) { return open(path, flags); }
/* Going through the wrapper, not the real function, gives these entries the same records as a
   plain open. */
int __open64_2(const char* path, int flags) { return open(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }

/* POSIX defines creat as this open, so the wrapper writes the new-file or the size record as
   needed. */
int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

/* ------------------------------------------------------------ writing */

static void record_data(const char* tag, int fd, off_t offset, const void* data, size_t length) {
  if (!recording()) return;
  int regular = 0;
  long long inode = fd_inode(fd, &regular);
  if (!regular) return;
  lock();
  put(tag, 1);
  number(inode);
  number((long long)offset);
  number((long long)length);
  put(data, length);
  unlock();
}

static void record_write(int fd, off_t offset, const void* data, size_t length) {
  record_data("W", fd, offset, data, length);
}

/* The offset a write at the current position lands at. */
static off_t current_offset(int fd) {
  int flags = fcntl(fd, F_GETFL);
  /* An append write lands at the end whatever the position is: at position 0 in a file of 100
     bytes the offset is 100. */
  if (flags >= 0 && (flags & O_APPEND)) return lseek(fd, 0, SEEK_END);
  /* Gives -1 for a pipe or socket, and the callers then record nothing. */
  return lseek(fd, 0, SEEK_CUR);
}

ssize_t write(int fd, const void* data, size_t length) {
  int saved = errno;
  /* Read before the real call, because the write itself moves the position. */
  off_t offset = recording() ? current_offset(fd) : 0;
  /* The lookup sets errno on a pipe; the caller must not see that. */
  errno = saved;
  ssize_t done = REAL(write)(fd, data, length);
  if (done > 0 && offset >= 0) {
    saved = errno;
    /* Records the bytes accepted, not those offered: of 100 bytes with 60 written, 60 go into the
       record. */
    record_write(fd, offset, data, (size_t)done);
    errno = saved;
  }
  return done;
}

/* The caller names the offset, so no position is looked up. off_type keeps the signature equal to
   the libc declaration. */
#define PWRITE_WRAPPER(name, off_type)                                      \
  ssize_t name(int fd, const void* data, size_t length, off_type offset) { \
    ssize_t done = REAL(name)(fd, data, length, offset);                   \
    if (done > 0) {                                                        \
      int saved = errno;                                                   \
      record_write(fd, (off_t)offset, data, (size_t)done);                 \
      errno = saved;                                                       \
    }                                                                      \
    return done;                                                           \
  }

PWRITE_WRAPPER(pwrite, off_t)
PWRITE_WRAPPER(pwrite64, off64_t)

/* The bytes of a vector write, as one run. */
static void record_vector(int fd, off_t offset, const struct iovec* vector, int count, size_t done) {
  /* malloc(0) may return NULL, which the next line would take for a lack of memory. */
  char* joined = malloc(done > 0 ? done : 1);
  if (joined == NULL) abort();
  size_t at = 0;
  for (int i = 0; i < count && at < done; ++i) {
    /* The last buffer may have been written in part: for buffers of 10 and 20 bytes with 15 done,
       the loop takes 10 and then 5. */
    size_t take = vector[i].iov_len < done - at ? vector[i].iov_len : done - at;
    memcpy(joined + at, vector[i].iov_base, take);
    at += take;
  }
  record_write(fd, offset, joined, done);
  free(joined);
}

/* Follows the same order as write(): offset first, real call, then the record. */
ssize_t writev(int fd, const struct iovec* vector, int count) {
  int saved = errno;
  off_t offset = recording() ? current_offset(fd) : 0;
  errno = saved;
  ssize_t done = REAL(writev)(fd, vector, count);
  if (done > 0 && offset >= 0) {
    saved = errno;
    record_vector(fd, offset, vector, count, (size_t)done);
    errno = saved;
  }
  return done;
}

#define PWRITEV_WRAPPER(name, off_type)                                              \
  ssize_t name(int fd, const struct iovec* vector, int count, off_type offset) {    \
    ssize_t done = REAL(name)(fd, vector, count, offset);                            \
    if (done > 0) {                                                                  \
      int saved = errno;                                                             \
      record_vector(fd, (off_t)offset, vector, count, (size_t)done);                 \
      errno = saved;                                                                 \
    }                                                                                \
    return done;                                                                     \
  }

PWRITEV_WRAPPER(pwritev, off_t)
PWRITEV_WRAPPER(pwritev64, off64_t)

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t length,
                        unsigned int flags) {
  off_t start = out_offset != NULL ? *out_offset : lseek(out, 0, SEEK_CUR);
  ssize_t done = REAL(copy_file_range)(in, in_offset, out, out_offset, length, flags);
  if (done > 0 && recording()) {
    int saved = errno;
    char* copied = malloc((size_t)done);
    if (copied == NULL || pread(out, copied, (size_t)done, start) != done) abort();
    record_data("K", out, start, copied, (size_t)done);
    free(copied);
    errno = saved;
  }
  return done;
}

/* Serves growing and shrinking alike; the record holds the new size, not the difference. */
static void record_size(int fd, off_t size) {
  if (!recording()) return;
  int saved = errno;
  long long inode = fd_inode(fd, NULL);
  lock();
  put("T", 1);
  number(inode);
  number((long long)size);
  unlock();
  errno = saved;
}

int ftruncate(int fd, off_t size) {
  int result = REAL(ftruncate)(fd, size);
  if (result == 0) record_size(fd, size);
  return result;
}

int ftruncate64(int fd, off64_t size) {
  int result = REAL(ftruncate64)(fd, size);
  if (result == 0) record_size(fd, (off_t)size);
  return result;
}

/* Room reserved: a size that grows reads as zeros, as after ftruncate. The modes that
 * punch, zero or move bytes have no record a replay could follow. */
static void record_allocation(int fd, int mode) {
  struct stat info;
  if (!recording()) return;
  if ((mode & ~FALLOC_FL_KEEP_SIZE) != 0) abort();
  if ((mode & FALLOC_FL_KEEP_SIZE) != 0 || fstat(fd, &info) != 0) return;
  record_size(fd, info.st_size);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  int result = REAL(fallocate)(fd, mode, offset, length);
  if (result == 0) record_allocation(fd, mode);
  return result;
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  int result = REAL(fallocate64)(fd, mode, offset, length);
  if (result == 0) record_allocation(fd, mode);
  return result;
}

static void record_path_size(const char* path, off_t size) {
  /* The path calls have no descriptor to take the inode from. Using the real open keeps this
     helper's own open out of the record. */
  int fd = REAL(open)(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  record_size(fd, size);
  close(fd);
}

int truncate(const char* path, off_t size) {
  int result = REAL(truncate)(path, size);
  if (result == 0 && recording()) record_path_size(path, size);
  return result;
}

int truncate64(const char* path, off64_t size) {
  int result = REAL(truncate64)(path, size);
  if (result == 0 && recording()) record_path_size(path, (off_t)size);
  return result;
}

/* ------------------------------------------------------------ names */

static void record_two(char tag, int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (!recording()) return;
  int saved = errno;
  char a[PATH_MAX], b[PATH_MAX];
  /* Works after the rename has happened, because absolute() joins text and does not look the name
     up. */
  absolute(from_dir, from, a);
  absolute(to_dir, to, b);
  lock();
  put(&tag, 1);
  field(a);
  field(b);
  /* The link record has two fields and no flags, so a reader must choose the number of fields by
     the tag. */
  if (tag == 'R') number(flags);
  unlock();
  errno = saved;
}

static void record_one(char tag, int dir, const char* path) {
  if (!recording()) return;
  int saved = errno;
  char a[PATH_MAX];
  absolute(dir, path, a);
  lock();
  put(&tag, 1);
  field(a);
  unlock();
  errno = saved;
}

int rename(const char* from, const char* to) {
  int result = REAL(rename)(from, to);
  /* The 0 gives plain renames the same three fields as renameat2. */
  if (result == 0) record_two('R', AT_FDCWD, from, AT_FDCWD, to, 0);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  int result = REAL(renameat)(from_dir, from, to_dir, to);
  if (result == 0) record_two('R', from_dir, from, to_dir, to, 0);
  return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  int result = REAL(renameat2)(from_dir, from, to_dir, to, flags);
  /* The flags are kept because they change the meaning: with RENAME_EXCHANGE the two names swap
     and neither disappears. */
  if (result == 0) record_two('R', from_dir, from, to_dir, to, (int)flags);
  return result;
}

int link(const char* from, const char* to) {
  int result = REAL(link)(from, to);
  if (result == 0) record_two('L', AT_FDCWD, from, AT_FDCWD, to, 0);
  return result;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  int result = REAL(linkat)(from_dir, from, to_dir, to, flags);
  if (result == 0) record_two('L', from_dir, from, to_dir, to, 0);
  return result;
}

int unlink(const char* path) {
  int result = REAL(unlink)(path);
  if (result == 0) record_one('U', AT_FDCWD, path);
  return result;
}

int unlinkat(int dir, const char* path, int flags) {
  int result = REAL(unlinkat)(dir, path, flags);
  /* With AT_REMOVEDIR the call acts as rmdir, so it gets that tag. */
  if (result == 0) record_one((flags & AT_REMOVEDIR) ? 'D' : 'U', dir, path);
  return result;
}

int rmdir(const char* path) {
  int result = REAL(rmdir)(path);
  if (result == 0) record_one('D', AT_FDCWD, path);
  return result;
}

int mkdir(const char* path, mode_t mode) {
  int result = REAL(mkdir)(path, mode);
  if (result == 0) record_one('M', AT_FDCWD, path);
  return result;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  int result = REAL(mkdirat)(dir, path, mode);
  if (result == 0) record_one('M', dir, path);
  return result;
}

/* ------------------------------------------------------------ attributes */

static void record_mode(int fd) {
  if (!recording()) return;
  int saved = errno;
  struct stat info;
  /* Reads the mode back from the file, so the record shows what is set now. Folders are passed
     over. */
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    lock();
    put("A", 1);
    number((long long)info.st_ino);
    /* The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
       becomes 0644. */
    number((long long)(info.st_mode & 07777));
    unlock();
  }
  errno = saved;
}

static void record_path_mode(int dir, const char* path, int flags) {
  if (!recording()) return;
  /* O_PATH needs no read permission on the file, so a chmod to 0 can still be recorded. With
     O_NOFOLLOW a symbolic link is opened itself, and record_mode then passes it over. */
  int fd = REAL(openat)(dir, path, O_PATH | O_CLOEXEC | ((flags & AT_SYMLINK_NOFOLLOW) ? O_NOFOLLOW : 0));
  if (fd < 0) return;
  record_mode(fd);
  close(fd);
}

int fchmod(int fd, mode_t mode) {
  int result = REAL(fchmod)(fd, mode);
  if (result == 0) record_mode(fd);
  return result;
}

int chmod(const char* path, mode_t mode) {
  int result = REAL(chmod)(path, mode);
  if (result == 0) record_path_mode(AT_FDCWD, path, 0);
  return result;
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  int result = REAL(fchmodat)(dir, path, mode, flags);
  if (result == 0) record_path_mode(dir, path, flags);
  return result;
}

static void record_owner(int fd) {
  if (!recording()) return;
  int saved = errno;
  long long inode = fd_inode(fd, NULL);
  lock();
  put("O", 1);
  number(inode);
  unlock();
  errno = saved;
}

int fchown(int fd, uid_t owner, gid_t group) {
  int result = REAL(fchown)(fd, owner, group);
  if (result == 0) record_owner(fd);
  return result;
}

static void record_path_owner(int dir, const char* path, int flags) {
  if (!recording()) return;
  int fd = REAL(openat)(dir, path, O_PATH | O_CLOEXEC | ((flags & AT_SYMLINK_NOFOLLOW) ? O_NOFOLLOW : 0));
  if (fd < 0) return;
  record_owner(fd);
  close(fd);
}

int chown(const char* path, uid_t owner, gid_t group) {
  int result = REAL(chown)(path, owner, group);
  if (result == 0) record_path_owner(AT_FDCWD, path, 0);
  return result;
}

int lchown(const char* path, uid_t owner, gid_t group) {
  int result = REAL(lchown)(path, owner, group);
  /* lchown changes the link itself, so the flag makes the record carry the link's inode and not
     that of its target. */
  if (result == 0) record_path_owner(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  return result;
}

int fchownat(int dir, const char* path, uid_t owner, gid_t group, int flags) {
  int result = REAL(fchownat)(dir, path, owner, group, flags);
  if (result == 0) record_path_owner(dir, path, flags);
  return result;
}

/* ------------------------------------------------------------ durability */

static void record_flush(int fd) {
  if (!recording()) return;
  int saved = errno;
  struct stat info;
  char path[PATH_MAX];
  if (fstat(fd, &info) == 0) {
    /* Taken from the descriptor, since fsync is given no path. */
    fd_path(fd, path);
    lock();
    put("F", 1);
    number((long long)info.st_ino);
    field(S_ISDIR(info.st_mode) ? "d" : "f");
    field(path);
    unlock();
  }
  errno = saved;
}

int fsync(int fd) {
  int result = REAL(fsync)(fd);
  /* Recorded after success, because a failed fsync promises nothing about the writes before it. */
  if (result == 0) record_flush(fd);
  return result;
}

int fdatasync(int fd) {
  int result = REAL(fdatasync)(fd);
  /* Leaves the same record as fsync, so a reader cannot tell the two apart. */
  if (result == 0) record_flush(fd);
  return result;
}

int syncfs(int fd) {
  if (!recording()) return REAL(syncfs)(fd);
  char path[PATH_MAX];
  fd_path(fd, path);
  /* Held through the call: a change that another thread makes meanwhile (a flush left
   * running beside the next passes) is recorded after it, as one it may not cover. */
  lock();
  int result = REAL(syncfs)(fd);
  int saved = errno;
  if (result == 0) {
    put("S", 1);
    field(path);
  }
  unlock();
  errno = saved;
  return result;
}

void sync(void) {
  /* sync returns no result to test, and there is no descriptor to take a path from, so "/" is
     recorded. */
  REAL(sync)();
  if (recording()) {
    lock();
    put("S", 1);
    field("/");
    unlock();
  }
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
  int result = REAL(sync_file_range)(fd, offset, length, flags);
  if (result == 0 && recording()) {
    int saved = errno;
    long long inode = fd_inode(fd, NULL);
    lock();
    put("N", 1);
    number(inode);
    unlock();
    errno = saved;
  }
  return result;
}
