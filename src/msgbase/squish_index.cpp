// Storage and search of the index records.
#include "msgbase/squish_index.h"

#include <cstring>
#include <new>

namespace zavik::msgbase {

bool SquishIndex::reserve(size_t count) {
  if (count <= capacity_) return true;
  // Keeps count * 12 below from overflowing into an allocation that is too small.
  if (count > size_t(-1) / squish::kIndexRecordSize) return false;
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[count * squish::kIndexRecordSize]);
  if (!bigger) return false;
  if (count_ > 0) std::memcpy(bigger.get(), bytes_.get(), byte_size());
  bytes_ = std::move(bigger);
  capacity_ = count;
  return true;
}

bool SquishIndex::resize(size_t count) {
  if (!reserve(count)) return false;
  count_ = count;
  return true;
}

bool SquishIndex::ids_ascend() const {
  // Equal ids fail too; an index of no or one record passes.
  for (size_t i = 1; i < count_; ++i) {
    if (id(i) <= id(i - 1)) return false;
  }
  return true;
}

// last_found_ starts at size_t(-1), so the first lookup wraps round to record 0. A failed lookup
// leaves it unchanged.
size_t SquishIndex::find(uint32_t wanted) const {
  // A walk in number order asks for the record after the last one found.
  if (size_t next = last_found_ + 1; next < count_ && id(next) == wanted) return last_found_ = next;
  // Needs ascending ids: low ends at the first id not below `wanted`. For 5 in 2, 5, 9, high drops
  // to 1, then low rises to 1, the match.
  size_t low = 0;
  size_t high = count_;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (id(middle) < wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < count_ && id(low) == wanted) return last_found_ = low;
  return kNotFound;
}

bool SquishIndex::make_room() {
  if (count_ < capacity_) return true;
  return reserve(capacity_ < 1024 ? 1024 : capacity_ * 2);
}

bool SquishIndex::append(uint32_t offset, uint32_t id, uint32_t hash) {
  // Must come before the address is taken, since growing moves the records to new storage.
  if (!make_room()) return false;
  uint8_t* at = bytes_.get() + byte_size();
  store32(at, offset);
  store32(at + 4, id);
  store32(at + 8, hash);
  ++count_;
  return true;
}

}  // namespace zavik::msgbase
