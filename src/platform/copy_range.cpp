// Copying a range from file to file: in the kernel, or through a buffer where it refuses.
#include "platform/copy_range.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/background_release.h"
#include "platform/file.h"

namespace zavik::platform {

namespace {

ssize_t kernel_copy(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
  return ::copy_file_range(in, in_offset, out, out_offset, length, flags);
}

std::atomic<CopyCall> copy_call{kernel_copy};
std::atomic<bool> every_copy_cheap{false};

// The kernel cannot copy between these files at all (as opposed to an error of the files).
// ENOTSUP is EOPNOTSUPP here.
bool refused(int error) { return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP; }

// The copy through the buffer; false on an error, errno set.
bool copy_through(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t length, void* buffer,
                  size_t capacity, uint64_t* copied) {
  auto* bytes = static_cast<char*>(buffer);
  while (*copied < length) {
    const size_t wanted = size_t(std::min<uint64_t>(capacity, length - *copied));
    const ssize_t got = ::pread(in, bytes, wanted, off_t(in_offset + *copied));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;  // the end of `in`
    if (!pwrite_all(out, out_offset + *copied, bytes, size_t(got))) return false;
    *copied += uint64_t(got);
  }
  return true;
}

}  // namespace

bool kernel_copies_cheaply(int out) {
  if (every_copy_cheap.load()) return true;
  struct statfs info {};
  if (::fstatfs(out, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9123683EUL:  // btrfs
    case 0x58465342UL:  // XFS
    case 0xCA451A4EUL:  // bcachefs
    case 0x2FC12FC1UL:  // ZFS
    case 0x6969UL:      // NFS
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
      return true;
    default:
      return false;
  }
}

void count_every_copy_cheap(bool every) { every_copy_cheap.store(every); }

CopyCall set_copy_call(CopyCall call) { return copy_call.exchange(call == nullptr ? kernel_copy : call); }

bool copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t length, bool* in_kernel,
                void* buffer, size_t capacity, uint64_t* copied) {
  *copied = 0;
  const CopyCall call = copy_call.load();
  while (*in_kernel && *copied < length) {
    off_t from = off_t(in_offset + *copied);
    off_t to = off_t(out_offset + *copied);
    const ssize_t done = call(in, &from, out, &to, size_t(std::min<uint64_t>(length - *copied, 1u << 30)), 0);
    if (done > 0) {
      *copied += uint64_t(done);
      continue;
    }
    if (done == 0) return true;  // the end of `in`
    if (errno == EINTR) continue;
    if (retry_after_release(errno)) continue;
    if (!refused(errno)) return false;
    *in_kernel = false;
  }
  return copy_through(in, in_offset, out, out_offset, length, buffer, capacity, copied);
}

}  // namespace zavik::platform
