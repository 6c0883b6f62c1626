// Reading an index file as whole records.
#include "repair/index_records.h"

#include <memory>
#include <new>
#include <string>

namespace zavik::repair {

// Counts an index's whole records and hands them over in batches; the count rounds down, so 25
// bytes of 8-byte records give 3 and a fault, and reading that many stays off the torn tail.
uint64_t whole_records(DamagedFile& index, size_t record_size, Findings& findings) {
  if (!index.present()) {
    findings.fault("the index", index.path() + " is missing");
    return 0;
  }
  if (index.size() % record_size != 0) {
    findings.fault("the index", std::to_string(index.size()) + " bytes are no whole number of " +
                                    std::to_string(record_size) + "-byte records");
  }
  return index.size() / record_size;
}

bool read_records(DamagedFile& index, size_t record_size, uint64_t count,
                  const std::function<void(uint64_t, const uint8_t*)>& take) {
  constexpr size_t kBatch = 4096;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[kBatch * record_size]);
  if (!bytes) return false;
  for (uint64_t first = 0; first < count; first += kBatch) {
    // The last batch is what remains: of 5000 records the second takes 904.
    const size_t batch = size_t(count - first < kBatch ? count - first : kBatch);
    if (!index.read(first * record_size, bytes.get(), batch * record_size)) return false;
    // The next batch overwrites this buffer, so `take` must copy what it keeps.
    for (size_t i = 0; i < batch; ++i) take(first + i, bytes.get() + i * record_size);
  }
  return true;
}

}  // namespace zavik::repair
