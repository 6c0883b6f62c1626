// Reserving the blocks of a big file about to be written, in one call (fallocate with
// FALLOC_FL_KEEP_SIZE: its size and bytes stay as they are). On ext4 a file written block
// by block has each block's room reserved and recorded as it is written, a third of what
// the write costs; blocks reserved at once are only filled in. Elsewhere nothing is
// reserved: tmpfs would fill the pages with zeros first, and the other file systems were
// not measured.
#pragma once

#include <cstdint>

namespace zavik::platform {

// Reserves `length` bytes of `fd` from `offset` where that pays (see above) and `length` is
// at least kLeastReserved; best effort: false when nothing was reserved, and the writes
// then take their room as before. Blocks reserved past the file's end stay with it until
// it is cut to its size (File::truncate).
bool reserve_room(int fd, uint64_t offset, uint64_t length);

// Less than this is not worth the calls: a few MiB are written in milliseconds anyway.
inline constexpr uint64_t kLeastReserved = 4 << 20;

// Tests: with `every` true, reserving pays on every file system.
void reserve_on_every_file_system(bool every);

}  // namespace zavik::platform
