// Handing written pages to the disk early (sync_file_range with SYNC_FILE_RANGE_WRITE), in
// a helper thread: starting the write-back of a big file costs the caller's thread as much
// as a tenth of the writing itself (ext4 gathers and submits the pages in it), and the
// caller can go on writing meanwhile. Only a head start for the fsync that makes the file
// durable later: nothing here is waited for, and a failure shows again at that fsync.
#pragma once

#include <cstdint>

namespace zavik::platform {

// Starts the write-back of `length` bytes of `fd` from `offset`, soon, beside the caller.
// The helper works on a descriptor of its own (a dup), so `fd` may be closed at once.
void write_back_soon(int fd, uint64_t offset, uint64_t length);

}  // namespace zavik::platform
