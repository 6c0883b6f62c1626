// One open JAM base, P.jhr, P.jdt and P.jdx: an existing base opened for reading, or a
// new one being written. The area handle and every message handle of the base share it,
// so that a message outliving its area finds it closed instead of gone.
//
// An existing base is checked whole at open: its base header, its index (read into
// memory), and every header that the index names, with its subfields and its text
// range, so that a damaged base is refused before anything is read from it. A message is
// then one read of its fixed header, and reads of its subfields (its control
// information) and of its text.
//
// A new base appends headers to P.jhr and texts to P.jdt through two write buffers, one
// new message at a time, renumbers the reply links of the headers written (read back a
// window at a time), and writes its index and base header when it is closed. A
// message that did not receive all it announced is taken back from both files; it takes
// no number.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/base_errors.h"
#include "msgbase/basic_message.h"
#include "msgbase/copy_source.h"
#include "msgbase/message_tickets.h"
#include "msgbase/base_files.h"
#include "msgbase/jam/jam_header.h"
#include "msgbase/jam/jam_index.h"
#include "msgbase/jam/jam_layout.h"
#include "msgbase/pages_behind.h"
#include "msgbase/read_window.h"
#include "msgbase/write_buffer.h"
#include "platform/file.h"

namespace zavik::msgbase {

class JamBase : public BaseErrors {
 public:
  static constexpr size_t kWriteBufferSize = 256 * 1024;

  // Each gives ERR_NONE and the base, or the error code of the failure.
  static uint16_t open_existing(const BaseFiles& files, std::shared_ptr<JamBase>* base);
  static uint16_t create(const BaseFiles& files, std::shared_ptr<JamBase>* base);

  JamBase() = default;
  JamBase(const JamBase&) = delete;
  JamBase& operator=(const JamBase&) = delete;
  ~JamBase() { close(); }

  // Each int result is 0 on success, or -1 with last_error() set.
  int close();
  int lock();
  int unlock();
  uint32_t high_message() const;
  int copy_settings(const JamBase& source);
  // For a new base: rewrites the reply links of its messages by `map`, from `source`,
  // the base they were copied from. A link to a dropped reply in a chain of replies
  // (first reply, next reply) follows the dropped one's next reply in `source` until
  // a survivor or 0, so that every surviving reply stays reachable.
  int renumber_links(const NumberMap& map, JamBase& source);

  // Reading an existing base.
  struct Located {
    uint64_t offset = 0;  // of the header in P.jhr
    uint32_t subfield_length = 0;
    uint32_t text_offset = 0;
    uint32_t text_length = 0;
    uint32_t recipient_crc = 0;
    std::array<uint8_t, jam::kFixedSize> fixed{};
  };
  // Whether a packed copy of every message, numbered as now, would be this base byte for
  // byte but for the modification counter (see Area::in_packed_form). Opening checks
  // every header already, so it decides; in_packed_form also wants the walk of every
  // message from 1 in ascending order through locate.
  bool may_be_in_packed_form() const { return open_in_form_; }
  bool in_packed_form() const { return open_in_form_ && walk_next_ == uint64_t(index_.count()) + 1; }

  // Finds message `number` and reads its fixed header. False, with last_error() set,
  // for a gap (ERR_NO_MESSAGE) or a header that no longer reads as at open.
  bool locate(uint32_t number, Located* message);
  // Fills the Squish layout of a message's header from its fixed header and subfields.
  bool fill_layout(const Located& message, uint8_t* squish);
  // Reads `length` bytes of subfields at `offset` in P.jhr, or of text at `offset` in
  // P.jdt. False on a failure.
  bool read_subfields(uint64_t offset, size_t length, char* bytes);
  bool read_text(uint64_t offset, size_t length, char* bytes);
  // An existing base: the pages of P.jdt that reads from now on leave behind may go
  // (Area::copies_read_once).
  void copies_read_once() { text_behind_.start(); }

  // Writing a new base. start_message gives a ticket for the one new message (0 on a
  // failure); the other calls take it.
  uint64_t start_message();
  int begin_message(uint64_t ticket, const MessageHeader& header, uint32_t control_length, uint64_t text_length);
  int append(uint64_t ticket, bool control, const char* bytes, size_t length);
  // Appends `length` bytes of text of `source` (an existing base) from `offset` of its
  // P.jdt, copied from file to file in the kernel; the texts of messages that follow each
  // other in both bases go over in one copy.
  int append_text_from(uint64_t ticket, const JamBase& source, uint64_t offset, uint64_t length);
  // A new base: about `messages` messages of `control_bytes` of control information and
  // `text_bytes` of text in all are to come (see Area::expect_copies). Its files are cut
  // to what they hold at close anyway.
  void expect_copies(uint32_t messages, uint64_t control_bytes, uint64_t text_bytes);
  // A new base on a file system where the kernel copies cheaply (platform::kernel_copies_cheaply).
  bool copies_in_kernel() const { return copies_in_kernel_; }
  int finish_message(uint64_t ticket);

 private:
  enum class Walk { sound, broken, io_error };
  struct Pending {
    uint64_t ticket = 0;  // 0: no new message is open
    bool begun = false;
    uint64_t header_offset = 0;
    uint64_t text_offset = 0;
    uint32_t crc = 0;
    bool linked = false;  // one of its reply links is not 0
    WriteProgress progress;
    jam::SubfieldChain chain;
  };

  // The headers and texts that a new base would write for the messages checked so far
  // at open, in index order: each header right after the one before, numbered by its
  // place, its text right after the text before, its links naming messages of the base.
  struct FormCheck {
    bool sound = true;
    uint64_t next_header = jam::kBaseHeaderSize;
    uint64_t next_text = 0;
  };
  void follow_form(size_t position, uint64_t offset, const uint8_t* fixed, FormCheck* form) const;

  uint16_t load_index(uint64_t size);
  uint16_t check_headers();
  uint16_t check_header(size_t position, FormCheck* form);
  // Reads the fixed header at `offset` and checks it against the files as found at open.
  Walk read_fixed(uint64_t offset, uint8_t* fixed);
  // Follows the subfields of `length` bytes at `offset`; with `squish`, puts those that
  // have a place there into it.
  Walk walk_subfields(uint64_t offset, uint32_t length, uint8_t* squish);
  // The survivor that a chain link names: `link` when it survived, else the first
  // survivor along the next-reply links of this (the source) base; 0 for none.
  uint32_t surviving_reply(const NumberMap& map, uint32_t link);
  uint16_t start_afresh();
  int finish_pending();
  int write_out();
  int io_error() {
    io_failed_ = true;
    return fail(ERR_IO);
  }

  platform::File header_file_;
  platform::File text_file_;  // an existing base without P.jdt has none
  platform::File index_file_;
  ReadWindow header_window_;
  ReadWindow text_window_;
  PagesBehind text_behind_;
  std::array<uint8_t, jam::kBaseHeaderSize> base_header_{};
  JamIndex index_;
  uint64_t header_size_ = 0;  // an existing base: the sizes of P.jhr and P.jdt at open
  uint64_t text_size_ = 0;
  bool open_in_form_ = false;
  uint64_t walk_next_ = 1;  // the number a walk in ascending order reads next; 0: none
  bool writable_ = false;
  bool closed_ = false;
  bool io_failed_ = false;

  // A new base.
  WriteBuffer header_writer_;
  WriteBuffer text_writer_;
  Pending pending_;
  uint32_t first_linked_ = 0;  // the first and last new message with a reply link, 0: none
  uint32_t last_linked_ = 0;
  MessageTickets tickets_;
  const uint64_t serial_ = next_base_serial();
  CopySource copy_source_;  // the P.jdt that texts are copied from
  bool copies_in_kernel_ = false;
};

}  // namespace zavik::msgbase
