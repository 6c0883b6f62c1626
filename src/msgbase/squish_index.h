// The index of a Squish base in memory: the 12-byte records of P.sqi exactly as the
// file holds them (offset, id, hash), read in one piece, searched by id, grown by
// appending when messages are created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "msgbase/le_bytes.h"
#include "msgbase/squish_layout.h"

namespace zavik::msgbase {

class SquishIndex {
 public:
  static constexpr size_t kNotFound = size_t(-1);

  // Room for `count` records, all of them to be filled at data(). False when memory ran out.
  bool resize(size_t count);
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t count() const { return count_; }
  size_t byte_size() const { return count_ * squish::kIndexRecordSize; }

  int32_t offset(size_t i) const { return int32_t(load32(record(i))); }
  uint32_t id(size_t i) const { return load32(record(i) + 4); }

  // True when every id is above the one before it.
  bool ids_ascend() const;
  // The position of the record with this id, or kNotFound.
  size_t find(uint32_t id) const;

  // Room for one more record, growing by doubling. False when memory ran out.
  bool make_room();
  // Adds a record at the end. False when memory ran out.
  bool append(uint32_t offset, uint32_t id, uint32_t hash);

 private:
  const uint8_t* record(size_t i) const { return bytes_.get() + i * squish::kIndexRecordSize; }
  bool reserve(size_t count);

  std::unique_ptr<uint8_t[]> bytes_;
  size_t count_ = 0;
  size_t capacity_ = 0;
  mutable size_t last_found_ = size_t(-1);
};

}  // namespace zavik::msgbase
