// Handing written pages to the disk early (sync_file_range with SYNC_FILE_RANGE_WRITE), in
// a helper thread: starting the write-back of a big file costs the caller's thread as much
// as a tenth of the writing itself (ext4 gathers and submits the pages in it), and the
// caller can go on writing meanwhile. Only a head start for the fsync that makes the file
// durable later: a failure here shows again at that fsync.
//
// The helper works on the caller's own descriptor (a duplicate that it closed would drop the
// process's record locks on the file), so the caller settles before it closes the file.
#pragma once

#include <cstdint>

namespace zavik::platform {

// Starts the write-back of `length` bytes of `fd` from `offset`, soon, beside the caller.
void write_back_soon(int fd, uint64_t offset, uint64_t length);

// Returns once no write-back of `fd` waits or runs: `fd` may then be closed.
void settle_write_back(int fd);

}  // namespace zavik::platform
