// One open Squish base, P.sqd and P.sqi: an existing base opened for reading, or a new
// one being written. The area handle and every message handle of the base share it, so
// that a message outliving its area finds it closed instead of gone.
//
// An existing base is checked at open: its header, and the header's number of index
// records, read through once. The index is then read through a window as messages are
// looked up; a message is one read of its frame header and message header, and reads of
// its control information and text, never past its message length.
//
// A new base appends frames at its end of data through a write buffer, one new message
// at a time, and its index records through another as each message is finished; it
// writes its header when it is closed. A message that did not
// receive all it announced becomes a free frame, so the base only ever lists whole
// messages; it takes no id.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/base_errors.h"
#include "msgbase/basic_message.h"
#include "msgbase/copy_source.h"
#include "msgbase/message_tickets.h"
#include "msgbase/msgbase.h"
#include "msgbase/pages_behind.h"
#include "msgbase/read_window.h"
#include "msgbase/squish/squish_index.h"
#include "msgbase/squish/squish_layout.h"
#include "msgbase/write_buffer.h"
#include "platform/file.h"

namespace zavik::msgbase {

class SquishBase : public BaseErrors {
 public:
  static constexpr size_t kWriteBufferSize = 256 * 1024;
  static constexpr size_t kIndexBufferSize = 64 * 1024;

  // Each gives ERR_NONE and the base, or the error code of the failure.
  static uint16_t open_existing(const BaseFiles& files, std::shared_ptr<SquishBase>* base);
  static uint16_t create(const BaseFiles& files, std::shared_ptr<SquishBase>* base);

  SquishBase() = default;
  SquishBase(const SquishBase&) = delete;
  SquishBase& operator=(const SquishBase&) = delete;
  ~SquishBase() { close(); }

  // Each int result is 0 on success, or -1 with last_error() set.
  int close();
  int lock();
  int unlock();
  uint32_t high_message() const { return writable_ ? next_id_ - 1 : index_.last_id(); }
  uint32_t high_water() const;
  int set_high_water(uint32_t mark);
  int copy_settings(const SquishBase& source);

  // Reading an existing base.
  struct Frame {
    uint64_t offset = 0;          // of the frame header
    uint32_t control_length = 0;
    uint64_t text_length = 0;
  };
  // Finds message `id` and reads its frame header and message header in one read.
  // False, with last_error() set, for a gap or an unreadable frame.
  bool read_frame(uint32_t id, Frame* frame, uint8_t* header);
  // Whether a packed copy of every message, numbered as now, would be this base byte for
  // byte (see Area::in_packed_form): `may_be_in_packed_form` from the header and the
  // index read at open; `in_packed_form` also from the frames that read_frame found,
  // once a walk from message 1 has read every one in ascending order.
  bool may_be_in_packed_form() const { return open_in_form_; }
  bool in_packed_form() const;

  // Reads `first_length` bytes at `first` and `second_length` bytes at `second`
  // (either may be 0), in one read when they adjoin. False on a failure.
  bool read_ranges(uint64_t first, size_t first_length, char* first_bytes, uint64_t second,
                   size_t second_length, char* second_bytes);

  // Writing a new base. start_message gives a ticket for the one new message (0 on a
  // failure); the other calls take it.
  uint64_t start_message();
  int begin_message(uint64_t ticket, const uint8_t* header, uint32_t control_length, uint64_t text_length);
  int append(uint64_t ticket, bool control, const char* bytes, size_t length);
  // Appends `length` bytes of text of `source` (an existing base) from `offset` of its
  // P.sqd, copied from file to file in the kernel.
  int append_text_from(uint64_t ticket, const SquishBase& source, uint64_t offset, uint64_t length);
  // A new base: about `messages` messages of `bytes` of control information and text in
  // all are to come (see Area::expect_copies).
  void expect_copies(uint32_t messages, uint64_t bytes);
  // An existing base: the pages of P.sqd that the reads of messages from now on leave
  // behind may go (Area::copies_read_once).
  void copies_read_once() { data_behind_.start(); }
  // A new base on a file system where the kernel copies cheaply (platform::kernel_copies_cheaply).
  bool copies_in_kernel() const { return copies_in_kernel_; }
  int finish_message(uint64_t ticket);

  // A new base, every message finished: rewrites the reply links of its messages by
  // `map`. Only the messages from the lowest to the highest id whose header carried a
  // link are read back, in frame order; a header is written back only where a link
  // changes.
  int renumber_links(const NumberMap& map);

 private:
  // read_ranges without the pages behind it.
  bool read_ranges_at(uint64_t first, size_t first_length, char* first_bytes, uint64_t second, size_t second_length,
                      char* second_bytes);
  struct Pending {
    uint64_t ticket = 0;  // 0: no new message is open
    bool begun = false;
    uint32_t id = 0;
    uint64_t offset = 0;
    uint32_t message_length = 0;
    uint32_t hash = 0;
    bool has_links = false;
    WriteProgress progress;
  };

  // A walk of the messages from the first, matched against the frames that a new base
  // would write for them: frame after frame from the end of the header, each linked to
  // the one before, without slack, its id and index record as written.
  struct FormWalk {
    bool sound = true;
    uint32_t next_id = 1;
    uint64_t next_offset = squish::kBaseHeaderSize;
    uint64_t previous = 0;  // the offset of the last frame matched
  };
  void follow_walk(uint32_t id, uint64_t offset, const uint8_t* bytes, uint32_t hash);

  uint16_t start_afresh();
  int finish_pending();
  int write_out();
  // Records ERR_IO, gives -1 and marks the new base as unfinishable, so that close()
  // writes no header over frames that did not land.
  int io_error() {
    io_failed_ = true;
    return fail(ERR_IO);
  }
  bool patch32(uint64_t offset, uint32_t value);

  platform::File data_;
  ReadWindow window_;  // reads of an existing base
  PagesBehind data_behind_;
  platform::File index_file_;  // a new base's P.sqi
  std::array<uint8_t, squish::kBaseHeaderSize> header_{};
  SquishIndexReader index_;    // an existing base's
  uint64_t data_size_ = 0;  // an existing base: the size of P.sqd at open
  bool open_in_form_ = false;
  FormWalk walk_;
  bool writable_ = false;
  bool closed_ = false;
  bool io_failed_ = false;

  // A new base.
  WriteBuffer writer_;
  WriteBuffer index_writer_;
  ReadWindow index_window_;  // the new index read back by renumber_links
  uint32_t index_records_ = 0;
  uint32_t next_id_ = 1;
  uint32_t first_frame_ = 0;
  uint32_t last_frame_ = 0;
  uint32_t first_free_ = 0;
  uint32_t last_free_ = 0;
  Pending pending_;
  MessageTickets tickets_;
  // The lowest and highest id of a message written with a nonzero link; 0: none.
  uint32_t first_linked_ = 0;
  uint32_t last_linked_ = 0;
  const uint64_t serial_ = next_base_serial();
  CopySource copy_source_;  // the P.sqd that texts are copied from
  bool copies_in_kernel_ = false;
  uint64_t reserved_end_ = 0;  // P.sqd has its blocks up to here (expect_copies)
};

}  // namespace zavik::msgbase
