// Page cache work handed to helper threads, beside the caller:
// - the write-back of written pages started early (sync_file_range with
//   SYNC_FILE_RANGE_WRITE): starting it for a big file costs the caller's thread as much
//   as a tenth of the writing itself (ext4 gathers and submits the pages in it), and the
//   caller can go on writing meanwhile. Only a head start for the fsync that makes the
//   file durable later: a failure here shows again at that fsync;
// - clean pages of a file that will not be read again let go (posix_fadvise with
//   POSIX_FADV_DONTNEED): whatever frees the file later (the old files of a replacement)
//   then has fewer pages to take out of the cache. Only the cache changes, never a byte.
// Each kind of work has a thread of its own, so that neither waits for the other.
//
// The helpers work on the caller's own descriptor (a duplicate that they closed would drop
// the process's record locks on the file), so the caller settles before it closes the file.
#pragma once

#include <cstdint>

namespace zavik::platform {

// Starts the write-back of `length` bytes of `fd` from `offset`, soon, beside the caller.
void write_back_soon(int fd, uint64_t offset, uint64_t length);

// Lets the cached pages of `length` bytes of `fd` from `offset` go, soon, beside the caller.
void drop_pages_soon(int fd, uint64_t offset, uint64_t length);

// Returns once no write-back or drop of `fd` waits or runs: `fd` may then be closed.
void settle_page_work(int fd);

}  // namespace zavik::platform
