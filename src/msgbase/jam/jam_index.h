// The index of a JAM base in memory: the 8-byte records of P.jdx exactly as the file
// holds them (CRC of the recipient name, header offset), read in one piece, or grown by
// appending when messages are created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "msgbase/jam/jam_layout.h"
#include "msgbase/le_bytes.h"

namespace zavik::msgbase {

class JamIndex {
 public:
  // Room for `count` records, all of them to be filled at data(). False when memory ran out.
  bool resize(size_t count);
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t count() const { return count_; }
  size_t byte_size() const { return count_ * jam::kIndexRecordSize; }

  uint32_t crc(size_t i) const { return load32(record(i)); }
  uint32_t offset(size_t i) const { return load32(record(i) + 4); }
  // A record of two 0xFFFFFFFF words names no message.
  bool is_gap(size_t i) const { return crc(i) == jam::kNoMessage && offset(i) == jam::kNoMessage; }

  // Room for one more record, growing by doubling. False when memory ran out.
  bool make_room();
  // Adds a record at the end. False when memory ran out.
  bool append(uint32_t crc, uint32_t offset);

 private:
  const uint8_t* record(size_t i) const { return bytes_.get() + i * jam::kIndexRecordSize; }
  bool reserve(size_t count);

  std::unique_ptr<uint8_t[]> bytes_;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

}  // namespace zavik::msgbase
