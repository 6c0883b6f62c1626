// Checking and searching the index of an existing Squish base through its read window.
#include "msgbase/squish/squish_index.h"

#include <utility>

#include "msgbase/le_bytes.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/squish_layout.h"

namespace zavik::msgbase {

using squish::kIndexRecordSize;

uint16_t SquishIndexReader::open(platform::File file, uint64_t size, uint32_t count) {
  file_ = std::move(file);
  window_.set_end(size);
  if (size < uint64_t(count) * kIndexRecordSize || size % kIndexRecordSize != 0) return ERR_DAMAGED;
  count_ = count;
  // One read of the whole index through the window, so that damage stops the base at open
  // as it did when the index was held whole.
  Record record;
  uint32_t previous = 0;
  numbered_from_one_ = size == uint64_t(count) * kIndexRecordSize;
  for (size_t i = 0; i < count_; ++i) {
    if (!read_record(i, &record)) return ERR_IO;
    if (i > 0 && record.id <= previous) return ERR_DAMAGED;
    numbered_from_one_ = numbered_from_one_ && record.id == i + 1;
    previous = record.id;
  }
  last_id_ = previous;
  return move_to(0, 0) ? ERR_NONE : ERR_IO;
}

bool SquishIndexReader::read_record(size_t position, Record* record) {
  uint8_t bytes[kIndexRecordSize];
  size_t got = 0;
  if (!window_.read(file_, uint64_t(position) * kIndexRecordSize, bytes, sizeof bytes, &got) ||
      got != sizeof bytes) {
    return false;
  }
  record->offset = int32_t(load32(bytes));
  record->id = load32(bytes + 4);
  record->hash = load32(bytes + 8);
  return true;
}

bool SquishIndexReader::move_to(size_t position, uint32_t passed_id) {
  next_ = position;
  passed_id_ = passed_id;
  if (next_ >= count_) return true;
  if (!read_record(next_, &at_next_)) return false;
  // Ids that no longer ascend here mean that the file changed since it was checked.
  return next_ == 0 || at_next_.id > passed_id_;
}

uint16_t SquishIndexReader::find(uint32_t id, int32_t* offset, uint32_t* hash) {
  // A walk that passes over a few records (messages it does not want) steps on to them.
  for (int step = 0; step < kShortStep && next_ < count_ && id > at_next_.id; ++step) {
    if (!move_to(next_ + 1, at_next_.id)) return ERR_IO;
  }
  if (id > passed_id_ && (next_ >= count_ || id <= at_next_.id)) {
    // At the walk's place: the next record, or a number between two records (a gap).
    if (next_ >= count_ || id != at_next_.id) return ERR_NO_MESSAGE;
    *offset = at_next_.offset;
    if (hash != nullptr) *hash = at_next_.hash;
    return move_to(next_ + 1, id) ? ERR_NONE : ERR_IO;
  }
  return search(id, offset, hash);
}

// A lookup away from the walk: a binary search of the file, which then places the walk
// after the record found.
uint16_t SquishIndexReader::search(uint32_t id, int32_t* offset, uint32_t* hash) {
  size_t low = 0;
  size_t high = count_;
  Record record;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (!read_record(middle, &record)) return ERR_IO;
    if (record.id < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low >= count_) return ERR_NO_MESSAGE;
  if (!read_record(low, &record)) return ERR_IO;
  if (record.id != id) return ERR_NO_MESSAGE;
  *offset = record.offset;
  if (hash != nullptr) *hash = record.hash;
  return move_to(low + 1, id) ? ERR_NONE : ERR_IO;
}

}  // namespace zavik::msgbase
