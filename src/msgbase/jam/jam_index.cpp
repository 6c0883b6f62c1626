// Storage of the JAM index records.
#include "msgbase/jam/jam_index.h"

#include <cstring>
#include <new>

namespace zavik::msgbase {

// The new block is filled before it replaces the old one, so when memory runs out the records,
// count and capacity stay as they were.
bool JamIndex::reserve(size_t count) {
  if (count <= capacity_) return true;
  // Keeps the byte size, count * 8, from wrapping to a small allocation.
  if (count > size_t(-1) / jam::kIndexRecordSize) return false;
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[count * jam::kIndexRecordSize]);
  if (!bigger) return false;
  if (count_ > 0) std::memcpy(bigger.get(), bytes_.get(), byte_size());
  bytes_ = std::move(bigger);
  capacity_ = count;
  return true;
}

bool JamIndex::resize(size_t count) {
  if (!reserve(count)) return false;
  count_ = count;
  return true;
}

bool JamIndex::make_room() {
  if (count_ < capacity_) return true;
  return reserve(capacity_ < 1024 ? 1024 : capacity_ * 2);
}

bool JamIndex::append(uint32_t crc, uint32_t offset) {
  if (!make_room()) return false;
  // Taken only after make_room(), which may have moved the records to another block.
  uint8_t* at = bytes_.get() + byte_size();
  store32(at, crc);
  store32(at + 4, offset);
  ++count_;
  return true;
}

}  // namespace zavik::msgbase
