// The message-base library: opens Squish bases and folder areas and reads and writes
// their messages in the real on-disk formats. Errors are return values; nothing throws
// out of the library.
//
// A Squish base at path P is P.sqd and P.sqi; a JAM base at P is P.jhr, P.jdt and P.jdx
// (P.jlr holds its lastread records); a folder area at P is the folder P with one N.msg
// file per message (base_files.h names every file of every kind, with extensions in
// either case). Message numbers are Squish message ids, JAM message numbers (base
// message number + index position), or the numbers of the N.msg files; a number
// between them that names no message is a gap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zavik::msgbase {

// Area types.
inline constexpr uint16_t AREA_MSGDIR = 1;
inline constexpr uint16_t AREA_SQUISH = 2;
inline constexpr uint16_t AREA_JAM = 4;     // P.jhr, P.jdt, P.jdx and P.jlr
inline constexpr uint16_t AREA_ECHO = 0x80;  // with AREA_MSGDIR: 1.msg keeps the high-water mark

enum OpenMode : uint16_t { OPEN_EXISTING = 0, OPEN_CREATE = 1 };
enum MessageMode : uint16_t { MSG_CREATE = 0, MSG_READ = 1 };

// Error codes (library_error).
inline constexpr uint16_t ERR_NONE = 0;
inline constexpr uint16_t ERR_NOT_FOUND = 1;      // no such base, or its files cannot be opened
inline constexpr uint16_t ERR_DAMAGED = 2;        // the base's files contradict their format
inline constexpr uint16_t ERR_NOMEM = 3;          // memory ran out
inline constexpr uint16_t ERR_NO_MESSAGE = 4;     // no such message: a gap, or past the highest
inline constexpr uint16_t ERR_BASE_EXISTS = 5;    // OPEN_CREATE where a base with messages lies
inline constexpr uint16_t ERR_IO = 6;             // a read or write of the OS failed
inline constexpr uint16_t ERR_BAD_MESSAGE = 7;    // this one message is unreadable
inline constexpr uint16_t ERR_BAD_ARGUMENT = 8;   // a call the library cannot serve as asked

// 32 bytes, all zero but the default zone at bytes 2-3.
struct LibrarySettings {
  uint16_t reserved_0 = 0;
  uint16_t default_zone = 0;
  std::array<uint8_t, 28> reserved{};
};
static_assert(sizeof(LibrarySettings) == 32);

// A message header as the library hands it out. `bytes` holds the 238-byte Squish
// message header layout (and 2 bytes of padding), so the arrival stamp is at 168-171
// for both formats. A folder message also keeps its own 190-byte header, so that a copy
// into a folder area is byte-identical. Written into a Squish base, the header is stored
// as given but for its id (214), set to the new id, and the attribute 0x00020000.
// Written into a folder area, a header without folder_header is built from `bytes`, and
// control information becomes kludge lines (each ended by a carriage return) before the
// text. A folder message read has control length 0: its text is every byte after its
// 190-byte header.
//
// A JAM message keeps its 76-byte fixed header and the recipient CRC of its index record;
// its control information is its subfields, byte for byte, and its text the P.jdt text.
// `bytes` then holds the names, subject and addresses of its subfields and its dates
// (the arrival stamp from the date processed, or the date written when that is 0). A
// JAM base takes only messages with a JAM header: it stores the fixed header as given
// but for the message number, the text offset and the lengths, which it sets.
struct MessageHeader {
  static constexpr size_t kSquishSize = 238;
  static constexpr size_t kFolderSize = 190;
  static constexpr size_t kJamSize = 76;

  std::array<uint8_t, 240> bytes{};
  bool has_folder_header = false;
  std::array<uint8_t, kFolderSize> folder_header{};
  bool has_jam_header = false;
  std::array<uint8_t, kJamSize> jam_header{};
  uint32_t jam_recipient_crc = 0;

  // A Squish message whose arrival stamp is no valid date is judged by its date written
  // (164) when that is valid, else by its text date (218) when it parses, else by the
  // zero stamp. That stamp is kept here, apart from `bytes`, which stay as read so that
  // a copy keeps them; it is never written.
  bool has_judged_arrival = false;
  uint16_t judged_date = 0;
  uint16_t judged_time = 0;

  // The stamp the cutoff judges the message by.
  uint16_t arrival_date() const { return has_judged_arrival ? judged_date : uint16_t(bytes[168] | bytes[169] << 8); }
  uint16_t arrival_time() const { return has_judged_arrival ? judged_time : uint16_t(bytes[170] | bytes[171] << 8); }
};

class Area;
class BaseFiles;

// Where the messages of a packed area went: the new number of the message that had
// `old_number` in the source, or 0 when it did not survive or never existed (0, a gap,
// a number above the highest).
class NumberMap {
 public:
  virtual ~NumberMap() = default;
  virtual uint32_t new_number(uint32_t old_number) const = 0;
};

// Renumbers the reply links of a header by `map`, as renumber_links would in the copy it
// is written to: the reply-to and the nine replies of the Squish layout (the replies that
// remain moved to the front), and, for a folder message, its reply-to and next-reply
// words (0 where the new number does not fit 16 bits). False, changing nothing, for a JAM
// header: its chains of replies are followed through the source base, so the new base's
// renumber_links does that.
bool renumber_header_links(MessageHeader* header, const NumberMap& map);

// One open message: read from an area, or being created in one. A message may outlive
// its area: its calls then fail (a new message was finished by area_close).
class Message {
 public:
  virtual ~Message() = default;  // closes the message if message_close was not called

  // Reads the header into `header` (when not null), text from `text_offset` into `text`
  // (at most `text_capacity` bytes) and control information from its start into
  // `control` (at most `control_capacity` bytes). Gives the number of text bytes read,
  // or -1 on failure.
  virtual int64_t message_read(MessageHeader* header, uint64_t text_offset, size_t text_capacity,
                               char* text, size_t control_capacity, char* control) = 0;
  // Reads the header into `header` as far as judging the message by its arrival stamp and
  // copying it into a base of its own kind need: the arrival stamp, the reply links and
  // the header as the message's own format keeps it. A JAM message fills only the two
  // stamps of the Squish layout, leaving its names, subject, addresses and date text 0
  // (they take a walk of its subfields); the other kinds read the whole header. Gives 0,
  // or -1 on failure.
  virtual int read_header_to_copy(MessageHeader* header) {
    return message_read(header, 0, 0, nullptr, 0, nullptr) < 0 ? -1 : 0;
  }
  // Reads control information from `offset`; gives the bytes read or -1.
  virtual int64_t read_control(uint64_t offset, size_t capacity, char* control) = 0;
  virtual uint32_t get_control_length() = 0;
  virtual uint64_t get_text_length() = 0;

  // Writes a new message. With `append` false it begins the message: `header`, the
  // whole text length `total_text_length` and the whole control information
  // (`control_length` bytes at `control`), then `text_length` bytes of text. With
  // `append` true it adds `text_length` more bytes of text (header and control unused).
  // Gives 0 on success.
  virtual int message_write(bool append, const MessageHeader* header, const char* text,
                            size_t text_length, uint64_t total_text_length,
                            uint32_t control_length, const char* control) = 0;

  // For a message whose control information is too large to hand over at once: begins
  // the message with its header and whole lengths. Then the control information comes
  // in pieces through message_append_control, all of it before any text, and the text
  // through message_append_text. Each gives 0 on success.
  virtual int message_begin(const MessageHeader& header, uint32_t control_length,
                            uint64_t text_length) = 0;
  virtual int message_append_control(const char* control, size_t length) = 0;
  virtual int message_append_text(const char* text, size_t length) = 0;

  // For a new message, begun and with its whole control information: whether it takes
  // `length` bytes of text from `source` (a message read) through
  // message_append_text_from, and then takes them: `length` bytes of the source's text
  // from `offset`, appended as message_append_text appends them, but copied from file to
  // file in the kernel where it can, so that they never pass through the caller's buffers
  // (a Squish base takes the texts of large messages of another Squish base, a JAM base
  // every text of another JAM base). The copy may be made by a later call on the base,
  // at the latest by area_close. 0 on success.
  virtual bool takes_text_from(const Message& /*source*/, uint64_t /*length*/) const { return false; }
  virtual int message_append_text_from(const Message& /*source*/, uint64_t /*offset*/, uint64_t /*length*/) {
    return -1;
  }

  // Closes the message; for a new one, finishes it. Gives 0 on success; a new message
  // that did not receive all the bytes it announced fails here and is not kept: in a
  // Squish base its frame becomes a free frame and takes no id, in a JAM base its header
  // and text are taken back and it takes no number, in a folder area its file is
  // removed. A new message written by nothing at all fails too.
  virtual int message_close() = 0;
};

using MessageHandle = std::unique_ptr<Message>;

// One open area: an existing base, opened for reading only, or a new one being created,
// which is written only (MSG_READ on it gives ERR_BAD_ARGUMENT) and takes one new
// message at a time.
class Area {
 public:
  virtual ~Area() = default;  // closes the area if area_close was not called

  // Closes the area; a new or changed base writes its header and index. Gives 0 on success.
  virtual int area_close() = 0;

  // MSG_READ with a message number, or MSG_CREATE with 0 for a new message numbered one
  // above the highest. Gives none on failure, with last_error() set (ERR_NO_MESSAGE for a gap).
  virtual MessageHandle message_open(MessageMode mode, uint32_t number) = 0;

  // An advisory lock that keeps cooperating programs out while the area is packed: an
  // fcntl lock on P.sqd (on the first byte of P.jhr for JAM), a read lock on an existing
  // base and a write lock on a new one.
  // Folder areas take none (0). Fails at once when another process holds a conflicting one.
  virtual int area_lock() = 0;
  virtual int area_unlock() = 0;

  // Squish: the base header's high-water field; set only on a new base (written when it
  // is closed). Echo folder: the reply-to word of 1.msg, 0 when there is none; set only
  // on a new area, creating 1.msg when needed (not for 0), refused above 65535. Other
  // folders and JAM bases keep no mark: get gives 0, set does nothing and gives 0.
  virtual uint32_t get_high_water() = 0;
  virtual int set_high_water(uint32_t mark) = 0;

  // The highest message number, 0 when the area is empty.
  virtual uint32_t high_message() const = 0;

  // The error of the last failed call on this area or its messages.
  virtual uint16_t last_error() const = 0;

  // For a new Squish base: takes the base name, message count limit, skip count and age
  // limit from `source`'s base header, so that a packed base keeps the tosser's purge
  // settings. For a new JAM base: the creation date, password CRC and reserved bytes of
  // `source`'s base header, and its modification counter plus one. For a new folder
  // area: its files spell the extension as every file of `source` does when they all do
  // alike (all N.MSG), otherwise N.msg. A source of another kind: 0 and nothing done
  // (for JAM, ERR_BAD_ARGUMENT). Gives 0 on success.
  virtual int copy_base_settings(const Area& source) = 0;

  // For a new area, before area_close: rewrites the reply links of the messages written
  // into it, so that each names, by `map`, the message it named in `source` (the area
  // they were copied from, still open), 0 where that one did not survive. Only the link
  // fields change. Gives 0 on success.
  virtual int renumber_links(const NumberMap& map, Area& source) = 0;

  // For an existing Squish or JAM base: whether a packed copy that keeps every message,
  // numbered as now, would hold exactly the bytes the base holds (a JAM base but for the
  // modification counter that a copy counts on): its files lie as a new base writes them,
  // every number from 1 to the highest names a message, and every reply link names one of
  // them or is 0 (the replies of a Squish header closed up to the front). For a folder
  // area (not an echo folder): whether a pack in place that keeps every message would
  // change no message file, for the same reasons. Decided from what reading the area
  // reads anyway: may_be_in_packed_form from what opening it read (a folder: false);
  // in_packed_form once a walk has opened every message from 1 to the highest in
  // ascending order (message_open and read_header_to_copy of each), with what that read.
  // Other areas: false.
  virtual bool may_be_in_packed_form() const { return false; }
  virtual bool in_packed_form() const { return false; }
  // For a folder area whose walk made in_packed_form true: whether every message file it
  // opened was, as it found it, a regular file that its owner may write. Other areas:
  // false.
  virtual bool message_files_writable() const { return false; }

  // For a new Squish or JAM base, before the copies come: about `messages` messages with
  // `control_bytes` of control information and `text_bytes` of text in all. A big base
  // reserves the room of its files at once where the file system allocates it faster so
  // (platform::reserve_room); what is reserved and not written is given back at
  // area_close. Nothing else changes. Other areas: nothing done.
  virtual void expect_copies(uint32_t /*messages*/, uint64_t /*control_bytes*/, uint64_t /*text_bytes*/) {}

  // For an existing Squish or JAM base whose survivors are now copied into a new base, in
  // ascending order: the pages of the file of its texts (Squish P.sqd, JAM P.jdt) that
  // the copies have read may leave the page cache behind them, beside the caller
  // (PagesBehind), so that freeing that file after its replacement has fewer pages to take
  // out. What is read does not change. Other areas: nothing done.
  virtual void copies_read_once() {}
};

using AreaHandle = std::unique_ptr<Area>;

// True when `name` is the file name of a message of a folder area ("N.msg", the
// extension in any case, N from 1 to 4294967295 without leading zeros). Every other
// program that removes message files must use the same test, so that nothing the
// library does not count as a message is ever deleted as one.
bool is_message_file_name(const std::string& name);

// The library as a whole: open once, then open areas through it.
class Library {
 public:
  // Gives 0 on success.
  int library_open(const LibrarySettings& settings);
  void library_close();
  bool is_open() const { return open_; }

  // Opens a base: `path`, OPEN_EXISTING or OPEN_CREATE, AREA_SQUISH, AREA_JAM, AREA_MSGDIR
  // or AREA_MSGDIR | AREA_ECHO. Gives none on failure, with library_error() set; before
  // library_open, or for another type, ERR_BAD_ARGUMENT.
  //  - Squish, existing: no P.sqd, ERR_NOT_FOUND; P.sqd without P.sqi, two files of one
  //    kind (P.sqd and P.SQD), or any damage sign of the format, ERR_DAMAGED.
  //  - Squish, OPEN_CREATE: made when neither file exists, or over a valid header of 0
  //    messages whose P.sqi is missing or empty (started afresh). Anything else that may
  //    hold messages gives ERR_BASE_EXISTS and is left as it was.
  //  - JAM, existing: no P.jhr, ERR_NOT_FOUND; P.jhr without P.jdx, headers with text
  //    but no P.jdt, or any damage sign of the format (checked over every header the
  //    index names), ERR_DAMAGED. A missing P.jlr is no lastread file.
  //  - JAM, OPEN_CREATE: made when none of P.jhr, P.jdt and P.jdx exists, or over a
  //    valid base header of 0 active messages whose P.jdx is missing or empty (started
  //    afresh). Anything
  //    else that may hold messages gives ERR_BASE_EXISTS and is left as it was. A new
  //    base is written with base message number 1; P.jlr is not made.
  //  - Folder, existing: no folder, ERR_NOT_FOUND; two files of one number (1.msg and
  //    1.MSG), ERR_DAMAGED, since only one of them could be kept.
  //  - Folder, OPEN_CREATE: the folder is made when missing; one that holds any N.msg
  //    file, or a path that is no folder, gives ERR_BASE_EXISTS.
  AreaHandle area_open(const std::string& path, OpenMode mode, uint16_t area_type);
  // The same for a base whose files were looked up already (BaseFiles::find, for this
  // area type), so that a caller that knows them does not make the library look again.
  AreaHandle area_open(const BaseFiles& files, OpenMode mode, uint16_t area_type);

  uint16_t library_error() const { return error_; }
  const LibrarySettings& settings() const { return settings_; }

 private:
  bool open_ = false;
  LibrarySettings settings_{};
  uint16_t error_ = ERR_NONE;
};

}  // namespace zavik::msgbase
