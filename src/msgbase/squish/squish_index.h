// The index of an existing Squish base, P.sqi, read through a window as the pass walks
// it: records of 12 bytes (offset, id, hash). Memory stays the same whatever the size of
// the base. Opening reads the whole file once to check it (every id above the one before
// it); a walk in number order then finds each message at or a few records after the one
// it found last, and any other lookup searches the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/read_window.h"
#include "platform/file.h"

namespace zavik::msgbase {

class SquishIndexReader {
 public:
  // Takes the open P.sqi of `size` bytes and the number of records that the base header
  // gives. ERR_NONE; ERR_DAMAGED when the file holds fewer records, is not whole records,
  // or an id does not ascend; ERR_IO.
  uint16_t open(platform::File file, uint64_t size, uint32_t count);
  void close() { file_.close(); }

  uint32_t count() const { return count_; }
  uint32_t last_id() const { return last_id_; }
  // As a new base writes its index: the file holds exactly `count` records, numbered 1,
  // 2, 3 ... in order.
  bool numbered_from_one() const { return numbered_from_one_; }

  // The frame offset of message `id` (and the hash of its record): ERR_NONE,
  // ERR_NO_MESSAGE when no record has that id, or ERR_IO when the file can no longer be
  // read as it was checked at open.
  uint16_t find(uint32_t id, int32_t* offset, uint32_t* hash = nullptr);

 private:
  // How many records a lookup ahead of the walk reads on before it searches the file.
  static constexpr int kShortStep = 64;

  struct Record {
    int32_t offset = 0;
    uint32_t id = 0;
    uint32_t hash = 0;
  };
  bool read_record(size_t position, Record* record);
  // Places the walk at `position`, the first record not yet passed, after the record of
  // `passed_id` (0 at the start). False when the record cannot be read or its id does not
  // ascend.
  bool move_to(size_t position, uint32_t passed_id);
  uint16_t search(uint32_t id, int32_t* offset, uint32_t* hash);

  platform::File file_;
  ReadWindow window_;
  uint32_t count_ = 0;
  uint32_t last_id_ = 0;
  bool numbered_from_one_ = false;
  size_t next_ = 0;           // the walk: the first record not yet passed
  Record at_next_;            // that record, when next_ < count_
  uint32_t passed_id_ = 0;    // the id of the record before it, 0 at the start
};

}  // namespace zavik::msgbase
