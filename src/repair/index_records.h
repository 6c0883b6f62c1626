// The index file of a base (Squish P.sqi, JAM P.jdx) read as whole records, forgivingly:
// a missing file and a last record cut short are faults of "the index", and the records
// come in batches, each handed over with its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "repair/damaged_file.h"
#include "repair/findings.h"

namespace zavik::repair {

// The number of whole records of `record_size` bytes in `index`; the faults of a missing
// file (then 0) and of bytes beyond the last whole record.
uint64_t whole_records(DamagedFile& index, size_t record_size, Findings& findings);

// Hands each of the first `count` records to `take(position, bytes)`. False when a read
// failed (the index's error() tells) or memory ran out.
bool read_records(DamagedFile& index, size_t record_size, uint64_t count,
                  const std::function<void(uint64_t, const uint8_t*)>& take);

}  // namespace zavik::repair
