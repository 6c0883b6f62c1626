/* A preloaded library that makes the disk look small to a whole run, for the kill and
 * power-cut tests of the runs that must make room (which a real full disk shows only on a
 * file system of its own), or makes one of its flushes fail (failed_flush_test.py):
 *   $ZAVIK_SMALL_DISK_ROOM  bytes: what statvfs and fstatvfs report free (f_bavail and
 *                           f_bfree), whatever the file system holds;
 *   $ZAVIK_SMALL_DISK_FULL  N: from the N-th write to a file of a packed copy (a path
 *                           with "/tempbase" in it, not its journal) on, every write to that
 *                           file fails with ENOSPC (a new file under its name is written).
 *   $ZAVIK_FAILED_FLUSH     N: the N-th syncfs of the run, counted over all its threads,
 *                           fails with EIO (a disk that could not write back what it held).
 * Everything else goes to the real calls, reached with dlsym(RTLD_NEXT).
 */
#undef _FORTIFY_SOURCE /* the wrappers define the very functions it would inline */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void make_small(struct statvfs* info) {
  const char* room = getenv("ZAVIK_SMALL_DISK_ROOM");
  if (room == NULL || info->f_frsize == 0) return;
  const unsigned long long blocks = strtoull(room, NULL, 10) / info->f_frsize;
  if (blocks < info->f_bavail) info->f_bavail = blocks;
  if (blocks < info->f_bfree) info->f_bfree = blocks;
}

int statvfs(const char* path, struct statvfs* info) {
  const int result = REAL(statvfs)(path, info);
  if (result == 0) make_small(info);
  return result;
}

int fstatvfs(int fd, struct statvfs* info) {
  const int result = REAL(fstatvfs)(fd, info);
  if (result == 0) make_small(info);
  return result;
}

static pthread_mutex_t count_mutex = PTHREAD_MUTEX_INITIALIZER;
static unsigned long packed_writes = 0;
static dev_t full_device;
static ino_t full_inode = 0; /* the file that finds the disk full; 0: none yet */

/* Whether this write, to `fd`, finds the disk full. */
static int full_now(int fd) {
  const char* when = getenv("ZAVIK_SMALL_DISK_FULL");
  if (when == NULL) return 0;
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  pthread_mutex_lock(&count_mutex);
  int hit = full_inode != 0 && info.st_ino == full_inode && info.st_dev == full_device;
  if (!hit && full_inode == 0) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0) {
      path[length] = 0;
      if (strstr(path, "/tempbase") != NULL && strstr(path, ".job") == NULL &&
          ++packed_writes == strtoul(when, NULL, 10)) {
        full_device = info.st_dev;
        full_inode = info.st_ino;
        hit = 1;
      }
    }
  }
  pthread_mutex_unlock(&count_mutex);
  if (hit) errno = ENOSPC;
  return hit;
}

ssize_t write(int fd, const void* data, size_t length) {
  if (full_now(fd)) return -1;
  return REAL(write)(fd, data, length);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
  if (full_now(fd)) return -1;
  return REAL(pwrite)(fd, data, length, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset) {
  if (full_now(fd)) return -1;
  return REAL(pwrite64)(fd, data, length, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  if (full_now(fd)) return -1;
  return REAL(writev)(fd, vector, count);
}

ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset) {
  if (full_now(fd)) return -1;
  return REAL(pwritev)(fd, vector, count, offset);
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t length,
                        unsigned int flags) {
  if (full_now(out)) return -1;
  return REAL(copy_file_range)(in, in_offset, out, out_offset, length, flags);
}

static unsigned long flushes = 0;

int syncfs(int fd) {
  const char* failing = getenv("ZAVIK_FAILED_FLUSH");
  if (failing != NULL) {
    pthread_mutex_lock(&count_mutex);
    const int fails = ++flushes == strtoul(failing, NULL, 10);
    pthread_mutex_unlock(&count_mutex);
    if (fails) {
      errno = EIO;
      return -1;
    }
  }
  return REAL(syncfs)(fd);
}
