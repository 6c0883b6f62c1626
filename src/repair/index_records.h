// The index file of a base (Squish P.sqi, JAM P.jdx) read as whole records, forgivingly:
// a missing file and a last record cut short are faults of "the index", and the records
// come in batches, each handed over with its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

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

// Every whole record of `index` into `records`, each decoded by `decode(record, bytes)`.
// False, with `records` empty, when the file is missing, too large for memory (a fault of
// "the index") or a read failed.
template <class Record>
bool read_index(DamagedFile& index, size_t record_size, std::vector<Record>* records, Findings& findings,
                const std::function<void(Record&, const uint8_t*)>& decode) {
  records->clear();
  const uint64_t whole = whole_records(index, record_size, findings);
  if (!index.present()) return false;
  try {
    records->resize(size_t(whole));
  } catch (const std::bad_alloc&) {
    findings.fault("the index", "it is too large to be read");
    return false;
  }
  if (read_records(index, record_size, whole,
                   [&](uint64_t position, const uint8_t* bytes) { decode((*records)[size_t(position)], bytes); })) {
    return true;
  }
  records->clear();
  return false;
}

}  // namespace zavik::repair
