// Reading an existing JAM base: the check of every header that the index names, done
// once at open, and the reads of one message's fixed header, subfields and text.
#include <algorithm>
#include <cstring>

#include "msgbase/jam/jam_base.h"
#include "msgbase/le_bytes.h"
#include "platform/page_cache_work.h"

namespace zavik::msgbase {

using namespace jam;

namespace {

// The subfields and the text that a fixed header at `offset` announces lie inside the
// two files.
bool ranges_inside(const uint8_t* fixed, uint64_t offset, uint64_t header_size, bool has_text_file,
                   uint64_t text_size) {
  // The offset is 64-bit, so the sum cannot wrap even when the announced length is 0xFFFFFFFF. A
  // header at 1024 with 20 bytes of subfields ends at 1120, and may end exactly at the end of the
  // file.
  const uint64_t subfields_end = offset + kFixedSize + load32(fixed + kSubfieldLength);
  if (subfields_end > header_size) return false;
  const uint32_t text_length = load32(fixed + kTextLength);
  // The text offset of an empty text is not looked at, so a base without P.jdt can still hold
  // messages that have no text.
  if (text_length == 0) return true;
  return has_text_file && uint64_t(load32(fixed + kTextOffset)) + text_length <= text_size;
}

bool is_deleted(const uint8_t* fixed) { return (load32(fixed + kAttributes) & kAttrDeleted) != 0; }

}  // namespace

// Stops at the first header that is damaged or cannot be read. Departing from the form of a newly
// written base is no error: it only leaves open_in_form_ false.
uint16_t JamBase::check_headers() {
  const uint8_t* header = base_header_.data();
  FormCheck form;
  // A new base counts every message active and numbers them from 1.
  form.sound = load32(header + kBaseNumber) == 1 && load32(header + kActiveCount) == index_.count();
  for (size_t position = 0; position < index_.count(); ++position) {
    if (uint16_t error = check_header(position, &form); error != ERR_NONE) return error;
  }
  // Nothing after the last header and text; a base without P.jdt would get one.
  open_in_form_ = form.sound && text_file_.is_open() && form.next_header == header_size_ &&
                  form.next_text == text_size_;
  return ERR_NONE;
}

// Compares one header with the place and number that the headers before it lead to, then moves the
// expected places on. A header at 1024 with 20 bytes of subfields puts the next one at 1120, with
// no space between. Links may be 0 or any number up to the message count. This works only when
// called in index order.
void JamBase::follow_form(size_t position, uint64_t offset, const uint8_t* fixed, FormCheck* form) const {
  const uint32_t count = uint32_t(index_.count());
  const auto names_message = [&](size_t field) { return load32(fixed + field) <= count; };
  form->sound = form->sound && offset == form->next_header && load32(fixed + kMessageNumber) == position + 1 &&
                load32(fixed + kTextOffset) == form->next_text && names_message(kReplyTo) &&
                names_message(kFirstReply) && names_message(kNextReply);
  form->next_header = offset + kFixedSize + load32(fixed + kSubfieldLength);
  form->next_text += load32(fixed + kTextLength);
}

uint16_t JamBase::check_header(size_t position, FormCheck* form) {
  // Tested before the header is read, because the offset word of a gap is 0xFFFFFFFF and leads to
  // no header.
  if (index_.is_gap(position)) {
    form->sound = false;
    return ERR_NONE;
  }
  const uint64_t offset = index_.offset(position);
  uint8_t fixed[kFixedSize];
  switch (read_fixed(offset, fixed)) {
    case Walk::sound:
      break;
    case Walk::broken:
      return ERR_DAMAGED;
    case Walk::io_error:
      return ERR_IO;
  }
  // A deleted header counts for nothing; its subfields and text are never read.
  if (is_deleted(fixed)) {
    form->sound = false;
    return ERR_NONE;
  }
  // A message numbered 0 could never be asked for by number, and would be lost.
  if (position == 0 && load32(base_header_.data() + kBaseNumber) == 0) return ERR_DAMAGED;
  if (!ranges_inside(fixed, offset, header_size_, text_file_.is_open(), text_size_)) return ERR_DAMAGED;
  // Without a layout to fill, the walk only checks that the subfield lengths add up to the
  // announced total.
  switch (walk_subfields(offset + kFixedSize, load32(fixed + kSubfieldLength), nullptr)) {
    case Walk::sound:
      // Once the form is lost the expected places no longer matter, so they are not kept up.
      if (form->sound) follow_form(position, offset, fixed, form);
      return ERR_NONE;
    case Walk::broken:
      return ERR_DAMAGED;
    case Walk::io_error:
      return ERR_IO;
  }
  return ERR_DAMAGED;
}

// Broken means that the bytes are not a header this code accepts; io_error means that they could
// not be read. Callers turn the two into different errors. An offset inside the 1024-byte base
// header is refused before anything is read.
JamBase::Walk JamBase::read_fixed(uint64_t offset, uint8_t* fixed) {
  if (offset < kBaseHeaderSize || offset + kFixedSize > header_size_) return Walk::broken;
  size_t got = 0;
  if (!header_window_.read(header_file_, offset, fixed, kFixedSize, &got)) return Walk::io_error;
  if (got != kFixedSize || !has_signature(fixed + kSignatureField) || load16(fixed + kRevision) != kRevisionValue) {
    return Walk::broken;
  }
  return Walk::sound;
}

// Walks the chain with `at` counted from its start and never beyond `length`. With a length of 20,
// a first subfield of 5 data bytes takes 13 and leaves 7, too few for another 8-byte header, so
// the chain is broken.
JamBase::Walk JamBase::walk_subfields(uint64_t offset, uint32_t length, uint8_t* squish) {
  unsigned wanted = squish == nullptr ? 0 : (1u << kOriginAddress | 1u << kDestinationAddress | 1u << kSenderName |
                                             1u << kRecipientName | 1u << kSubject);
  uint64_t at = 0;
  while (at < length) {
    if (length - at < kSubfieldHeaderSize) return Walk::broken;
    uint8_t head[kSubfieldHeaderSize];
    size_t got = 0;
    if (!header_window_.read(header_file_, offset + at, head, sizeof head, &got)) return Walk::io_error;
    if (got != sizeof head) return Walk::broken;
    const uint16_t id = load16(head);
    const uint32_t data_length = load32(head + 4);
    at += kSubfieldHeaderSize;
    // Compared with what remains, not added first, so that `at` stays within `length` and the
    // subtraction above cannot wrap.
    if (data_length > length - at) return Walk::broken;
    // Ids go up to 65535, and shifting by 32 or more is undefined, so the range is tested first.
    if (id < 32 && (wanted & (1u << id)) != 0) {
      // Only the first subfield of each id has a place in the layout.
      wanted &= ~(1u << id);
      uint8_t data[kUsefulSubfieldBytes];
      const size_t count = std::min<size_t>(data_length, sizeof data);
      if (!header_window_.read(header_file_, offset + at, data, count, &got)) return Walk::io_error;
      if (got != count) return Walk::broken;
      put_subfield(id, data, count, squish);
    }
    // Moves by the full announced length, also when only the first 80 bytes were read or the id
    // was passed over.
    at += data_length;
  }
  return Walk::sound;
}

// Finds a message by number and checks its header afresh. Numbers outside the index, gaps and
// deleted messages give ERR_NO_MESSAGE; a header that fails the checks gives ERR_BAD_MESSAGE.
bool JamBase::locate(uint32_t number, Located* message) {
  if (closed_ || writable_) return failed(ERR_BAD_ARGUMENT);
  // Number 1 starts a walk and each following number continues it. After 1, 2, 3 the next in step
  // is 4; asking for 7 instead ends the walk, and 8 is then not in step either.
  const bool in_step = number == (number == 1 ? 1 : walk_next_);
  walk_next_ = 0;  // until this one is found
  const uint32_t base_number = load32(base_header_.data() + kBaseNumber);
  // The lower bound is tested first, since the unsigned subtraction would wrap. With base number
  // 100 and 3 records, 100 to 102 pass.
  if (number < base_number || uint64_t(number - base_number) >= index_.count()) return failed(ERR_NO_MESSAGE);
  const size_t position = number - base_number;
  if (index_.is_gap(position)) return failed(ERR_NO_MESSAGE);
  const uint64_t offset = index_.offset(position);
  switch (read_fixed(offset, message->fixed.data())) {
    case Walk::sound:
      break;
    case Walk::broken:
      return failed(ERR_BAD_MESSAGE);
    case Walk::io_error:
      return failed(ERR_IO);
  }
  const uint8_t* fixed = message->fixed.data();
  if (is_deleted(fixed)) return failed(ERR_NO_MESSAGE);
  if (!ranges_inside(fixed, offset, header_size_, text_file_.is_open(), text_size_)) return failed(ERR_BAD_MESSAGE);
  message->offset = offset;
  message->subfield_length = load32(fixed + kSubfieldLength);
  message->text_offset = load32(fixed + kTextOffset);
  message->text_length = load32(fixed + kTextLength);
  message->recipient_crc = index_.crc(position);
  // Widened before adding, so that 0xFFFFFFFF does not wrap to 0.
  if (in_step) walk_next_ = uint64_t(number) + 1;
  return true;
}

// The dates are written before the subfields are walked, so a failure can leave the layout partly
// filled. A field whose subfield is absent keeps the bytes the caller passed in.
bool JamBase::fill_layout(const Located& message, uint8_t* squish) {
  if (closed_) return failed(ERR_BAD_ARGUMENT);
  put_dates(message.fixed.data(), squish);
  switch (walk_subfields(message.offset + kFixedSize, message.subfield_length, squish)) {
    case Walk::sound:
      return true;
    case Walk::broken:
      return failed(ERR_BAD_MESSAGE);
    case Walk::io_error:
      return failed(ERR_IO);
  }
  return failed(ERR_BAD_MESSAGE);
}

namespace {

// A read of `length` bytes at `offset`: through the window when it is small, else
// straight from the file. ERR_NONE, ERR_IO, or ERR_BAD_MESSAGE when the file gave less.
uint16_t read_range(ReadWindow& window, const platform::File& file, uint64_t offset, size_t length, char* bytes) {
  size_t got = 0;
  // Larger reads bypass the window and go directly into the caller's buffer.
  const bool read = length <= ReadWindow::kCapacity / 4 ? window.read(file, offset, bytes, length, &got)
                                                        : static_cast<bool>(file.read_at(offset, bytes, length, &got));
  if (!read) return ERR_IO;
  return got == length ? ERR_NONE : ERR_BAD_MESSAGE;
}

}  // namespace

// The offset counts from the start of P.jhr, not from the message.
bool JamBase::read_subfields(uint64_t offset, size_t length, char* bytes) {
  if (closed_) return failed(ERR_BAD_ARGUMENT);
  if (length == 0) return true;
  const uint16_t error = read_range(header_window_, header_file_, offset, length, bytes);
  return error == ERR_NONE || failed(error);
}

bool JamBase::read_text(uint64_t offset, size_t length, char* bytes) {
  if (closed_) return failed(ERR_BAD_ARGUMENT);
  // Comes before the test for an open text file, so that reading an empty text succeeds without
  // P.jdt.
  if (length == 0) return true;
  if (!text_file_.is_open()) return failed(ERR_BAD_MESSAGE);
  if (const uint16_t error = read_range(text_window_, text_file_, offset, length, bytes); error != ERR_NONE) {
    return failed(error);
  }
  // Done only after the bytes have reached the caller's buffer. The range to drop comes from
  // text_behind_, which is told of each successful read and may name nothing to drop.
  if (const PagesBehind::Range going = text_behind_.after_read(offset, length); going.length > 0) {
    platform::drop_pages_soon(text_file_.fd(), going.offset, going.length);
  }
  return true;
}

}  // namespace zavik::msgbase
