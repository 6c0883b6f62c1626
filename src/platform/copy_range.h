// Copying a range of bytes from one open file to another in the kernel (copy_file_range),
// so that they never pass through the program's memory; where the kernel refuses (the files
// on two file systems, a kernel or a file system without the call), through a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace zavik::platform {

// The call that copies in the kernel, with copy_file_range's arguments and results.
using CopyCall = ssize_t (*)(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags);

// Puts `call` in the place of copy_file_range for every later copy_range, and gives the one
// it replaces: a test sees the fallback through it. nullptr: copy_file_range again.
CopyCall set_copy_call(CopyCall call);

// Whether the kernel copies to the file `out` more cheaply than a read into a buffer and a
// write do: on a file system that shares the blocks of a copy (btrfs, XFS, bcachefs, ZFS)
// or copies on its server (NFS, SMB). Elsewhere (ext4, tmpfs) copy_file_range moves every
// byte as a write does, through a pipe of 64 KiB, which measured slower than the buffer.
bool kernel_copies_cheaply(int out);
// Tests: with `every` true, every file system counts as one that copies cheaply.
void count_every_copy_cheap(bool every);

// Copies `length` bytes of `in` from `in_offset` to `out` at `out_offset`. The kernel
// copies them while `*in_kernel` is true; when it refuses with EXDEV, ENOSYS, EINVAL or
// EOPNOTSUPP, `*in_kernel` becomes false and this copy and every later one
// with that flag go through `buffer` (`capacity` bytes, at least 1), read and written
// with pread and pwrite. `*copied` is what reached `out`: all of it, or less when `in`
// ends first (its file shrank). False on any other error, errno set.
bool copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t length, bool* in_kernel,
                void* buffer, size_t capacity, uint64_t* copied);

}  // namespace zavik::platform
