// The frames of a Squish base: finding and checking a message's frame, reading its
// control information and text, and appending new message frames.
#include "msgbase/squish/squish_base.h"

#include <algorithm>
#include <cstring>
#include <sys/uio.h>

#include "msgbase/le_bytes.h"
#include "platform/page_cache_work.h"

namespace zavik::msgbase {

using namespace squish;

namespace {

// The links of a header as renumbering them by a map that keeps every message from 1 to
// `high` leaves them: each names one of those or is 0, and the replies are closed up.
bool links_as_renumbered(const uint8_t* header, uint32_t high) {
  // A link above `high` names no message of the base, so renumbering would have stored 0 in its
  // place and the copied header would differ.
  if (load32(header + kReplyTo) > high) return false;
  bool ended = false;
  // With `high` 5, the slots 2, 4, 0, 0 pass. The slots 2, 0, 4 fail because renumber_link_slots
  // would move the 4 forward, and so do 2, 7 because 7 is above 5.
  for (size_t slot = 0; slot < kReplySlots; ++slot) {
    const uint32_t link = load32(header + kReplies + 4 * slot);
    if (link == 0) {
      ended = true;
    } else if (ended || link > high) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Runs only from read_frame, after the frame has passed its checks, so the length here already
// lies within the file. The verdict goes into walk_.sound, and one mismatch keeps the walk unsound
// until message 1 is read again. in_packed_form later compares where the walk ended with the
// count, the file size and the last frame of the header.
void SquishBase::follow_walk(uint32_t id, uint64_t offset, const uint8_t* bytes, uint32_t hash) {
  const uint32_t count = index_.count();
  const uint32_t length = load32(bytes + kFrameLength);
  const uint64_t end = offset + kFrameHeaderSize + length;
  const uint8_t* header = bytes + kFrameHeaderSize;
  const uint32_t attributes = load32(header + kAttributes);
  // Each condition mirrors what begin_message and write_out store: the first frame directly after
  // the base header with a previous link of 0, each next link equal to the frame's end, and 0 in
  // the last one. The two bytes after the type must be 0 because begin_message starts from a
  // zeroed buffer.
  walk_.sound = offset == walk_.next_offset && load32(bytes + kFramePrev) == walk_.previous &&
                load32(bytes + kFrameNext) == (id == count ? 0 : end) && load32(bytes + kFrameMessageLength) == length &&
                load16(bytes + kFrameType + 2) == 0 && (attributes & kAttrIdValid) != 0 &&
                load32(header + kMessageId) == id &&
                hash == name_hash(header + kToName, kNameSize, (attributes & kAttrReceived) != 0) &&
                links_as_renumbered(header, count);
  walk_.next_id = id + 1;
  walk_.next_offset = end;
  walk_.previous = offset;
}

bool SquishBase::read_frame(uint32_t id, Frame* frame, uint8_t* header) {
  if (closed_ || writable_) return failed(ERR_BAD_ARGUMENT);
  if (id == 1) walk_ = FormWalk();  // a walk from the first message begins
  // Taken before the flag is cleared, since every early return below must leave the walk broken.
  // Reading 1, 2, 2 or 1, 3 also breaks it: the second 2, or the 3, is not next_id.
  const bool in_step = walk_.sound && id == walk_.next_id;
  walk_.sound = false;  // until the frame is found as a new base would write it
  int32_t offset = 0;
  uint32_t hash = 0;
  if (uint16_t error = index_.find(id, &offset, &hash); error != ERR_NONE) return failed(error);
  // The index offset is signed, so this one test refuses negative values as well as offsets inside
  // the base header.
  if (offset < int32_t(kBaseHeaderSize)) return failed(ERR_BAD_MESSAGE);

  uint8_t bytes[kFrameAndHeader];
  size_t got = 0;
  if (!window_.read(data_, uint64_t(offset), bytes, sizeof bytes, &got)) return failed(ERR_IO);
  // The buffer is not initialised, so the frame fields may be loaded only once a whole frame
  // header has arrived. A message header cut short is refused below by comparing `got` with the
  // full size.
  if (got < kFrameHeaderSize) return failed(ERR_BAD_MESSAGE);
  const uint32_t frame_length = load32(bytes + kFrameLength);
  const uint32_t message_length = load32(bytes + kFrameMessageLength);
  const uint32_t control_length = load32(bytes + kFrameControlLength);
  // The order matters: the message length is known to cover the message header before that size is
  // subtracted, so the unsigned difference cannot wrap. The end of the frame is summed in 64 bits
  // for the same reason.
  const bool sound = load32(bytes + kFrameIdField) == kFrameId && load16(bytes + kFrameType) == kFrameMessage &&
                     message_length >= kMessageHeaderSize && message_length <= frame_length &&
                     control_length <= message_length - kMessageHeaderSize &&
                     uint64_t(offset) + kFrameHeaderSize + frame_length <= data_size_ && got == sizeof bytes;
  if (!sound) return failed(ERR_BAD_MESSAGE);

  // The outputs are filled only after every check, so a refused read leaves the caller's frame and
  // header untouched. Text ends at the message length, not the frame length, which keeps any slack
  // out of it.
  frame->offset = uint64_t(offset);
  frame->control_length = control_length;
  frame->text_length = message_length - kMessageHeaderSize - control_length;
  std::memcpy(header, bytes + kFrameHeaderSize, kMessageHeaderSize);
  if (in_step && open_in_form_) follow_walk(id, uint64_t(offset), bytes, hash);
  return true;
}

bool SquishBase::read_ranges_at(uint64_t first, size_t first_length, char* first_bytes, uint64_t second,
                                size_t second_length, char* second_bytes) {
  if (closed_) return failed(ERR_BAD_ARGUMENT);
  size_t first_done = 0;
  size_t second_done = 0;
  if (first_length + second_length <= ReadWindow::kCapacity / 4) {
    // A message of ordinary size: most likely in the window the header read just filled.
    size_t got = 0;
    if (first_length > 0) {
      if (!window_.read(data_, first, first_bytes, first_length, &got)) return failed(ERR_IO);
      // A short count without a read error means that the file ends inside the range, which is
      // reported as a bad message and not as ERR_IO.
      if (got != first_length) return failed(ERR_BAD_MESSAGE);
    }
    if (second_length > 0) {
      if (!window_.read(data_, second, second_bytes, second_length, &got)) return failed(ERR_IO);
      if (got != second_length) return failed(ERR_BAD_MESSAGE);
    }
    return true;
  }
  // Control information at 5000 of 10000 bytes and text at 15000 adjoin, so one call fills both
  // buffers. If it brings 12000 bytes, first_done becomes 10000 and second_done 2000, and the text
  // continues below from 17000. A failed call leaves both at 0, so the plain reads below do all
  // the work and report any error.
  if (first_length > 0 && second_length > 0 && first + first_length == second) {
    iovec pieces[2] = {{first_bytes, first_length}, {second_bytes, second_length}};
    ssize_t got = ::preadv(data_.fd(), pieces, 2, off_t(first));
    if (got > 0) {
      first_done = size_t(got) < first_length ? size_t(got) : first_length;
      second_done = size_t(got) - first_done;
    }
  }
  // Whatever one read did not bring (or all of it, when the ranges are apart).
  size_t got = 0;
  if (first_done < first_length) {
    if (!data_.read_at(first + first_done, first_bytes + first_done, first_length - first_done, &got)) {
      return failed(ERR_IO);
    }
    if (got != first_length - first_done) return failed(ERR_BAD_MESSAGE);
  }
  if (second_done < second_length) {
    if (!data_.read_at(second + second_done, second_bytes + second_done, second_length - second_done, &got)) {
      return failed(ERR_IO);
    }
    if (got != second_length - second_done) return failed(ERR_BAD_MESSAGE);
  }
  return true;
}

bool SquishBase::read_ranges(uint64_t first, size_t first_length, char* first_bytes, uint64_t second,
                             size_t second_length, char* second_bytes) {
  if (!read_ranges_at(first, first_length, first_bytes, second, second_length, second_bytes)) return false;
  const uint64_t from = first_length > 0 ? first : second;
  const uint64_t to = std::max(first + first_length, second + second_length);
  // The span covers both ranges as one: 100 bytes at 5000 and 400 at 5100 give 500 bytes from
  // 5000. Dropping pages does not affect the result of the read. The work uses the descriptor of
  // data_, which is why close() settles it before closing the file.
  if (const PagesBehind::Range going = data_behind_.after_read(from, to - from); going.length > 0) {
    platform::drop_pages_soon(data_.fd(), going.offset, going.length);
  }
  return true;
}

uint64_t SquishBase::start_message() {
  uint16_t refused = ERR_NONE;
  // Only one message may be open at a time, because its bytes go straight to the end of the data.
  // next_id_ is 0 after id 4294967295 has been used and the counter has wrapped; no further id can
  // be given.
  if (closed_ || !writable_ || pending_.ticket != 0 || next_id_ == 0) {
    refused = ERR_BAD_ARGUMENT;
  } else if (io_failed_) {
    refused = ERR_IO;
  }
  if (refused != ERR_NONE) {
    fail(refused);
    return 0;
  }
  pending_ = Pending();
  pending_.ticket = tickets_.issue();
  return pending_.ticket;
}

int SquishBase::begin_message(uint64_t ticket, const uint8_t* header, uint32_t control_length,
                              uint64_t text_length) {
  // The test for 0 is needed since pending_.ticket is itself 0 while no message is open, and a
  // zero ticket would otherwise match.
  if (closed_ || ticket == 0 || ticket != pending_.ticket || pending_.begun) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  // A huge text_length could wrap even this 64-bit sum, so the check below tests text_length by
  // itself first.
  const uint64_t message_length = kMessageHeaderSize + uint64_t(control_length) + text_length;
  const uint64_t offset = writer_.end();
  // Every offset must fit the 32-bit fields, and every frame start the signed index.
  if (text_length > UINT32_MAX || message_length > UINT32_MAX || offset > kMaxFrameOffset ||
      offset + kFrameHeaderSize + message_length > UINT32_MAX) {
    return fail(ERR_BAD_ARGUMENT);
  }

  uint8_t bytes[kFrameAndHeader] = {};
  store32(bytes + kFrameIdField, kFrameId);
  // The link to the next frame assumes one follows; close() ends the list at the last.
  store32(bytes + kFrameNext, uint32_t(offset + kFrameHeaderSize + message_length));
  // last_frame_ is the last complete message, so this link passes over free frames; it is 0 for
  // the first message.
  store32(bytes + kFramePrev, last_frame_);
  store32(bytes + kFrameLength, uint32_t(message_length));
  store32(bytes + kFrameMessageLength, uint32_t(message_length));
  store32(bytes + kFrameControlLength, control_length);
  store16(bytes + kFrameType, kFrameMessage);
  uint8_t* message_header = bytes + kFrameHeaderSize;
  std::memcpy(message_header, header, kMessageHeaderSize);
  // The caller's id is replaced and marked valid. next_id_ advances only in finish_pending, so a
  // message that fails leaves its number to the next one.
  const uint32_t attributes = load32(message_header + kAttributes) | kAttrIdValid;
  store32(message_header + kAttributes, attributes);
  store32(message_header + kMessageId, next_id_);

  if (!writer_.append(bytes, sizeof bytes)) return io_error();
  pending_.begun = true;
  pending_.id = next_id_;
  pending_.offset = offset;
  pending_.message_length = uint32_t(message_length);
  pending_.hash = name_hash(message_header + kToName, kNameSize, (attributes & kAttrReceived) != 0);
  // renumber_links reads back only the ids between the lowest and highest message flagged here, so
  // a link missed now would keep its old number.
  pending_.has_links = std::any_of(message_header + kReplyTo, message_header + kLinksEnd, [](uint8_t b) { return b != 0; });
  pending_.progress.control_length = control_length;
  pending_.progress.text_length = text_length;
  return 0;
}

int SquishBase::append(uint64_t ticket, bool control, const char* bytes, size_t length) {
  if (closed_ || ticket == 0 || ticket != pending_.ticket || !pending_.begun) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  WriteProgress& progress = pending_.progress;
  if (!progress.fits(control, bytes, length)) return fail(ERR_BAD_ARGUMENT);
  // Progress moves only after the bytes are accepted, so it never counts bytes that the writer
  // refused.
  if (!writer_.append(bytes, length)) return io_error();
  progress.add(control, length);
  return 0;
}

int SquishBase::append_text_from(uint64_t ticket, const SquishBase& source, uint64_t offset, uint64_t length) {
  if (closed_ || ticket == 0 || ticket != pending_.ticket || !pending_.begun) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  WriteProgress& progress = pending_.progress;
  // Text may follow only once all control information is in. The bounds subtract instead of
  // adding, so they cannot overflow: with a source of 1000 bytes and offset 900, a length of 200
  // is compared with 100 and refused.
  if (progress.control_done != progress.control_length || length > progress.text_length - progress.text_done ||
      source.closed_ || source.writable_ || offset > source.data_size_ || length > source.data_size_ - offset) {
    return fail(ERR_BAD_ARGUMENT);
  }
  switch (copy_source_.append(writer_, source.serial_, source.data_.fd(), offset, length)) {
    case CopySource::Appended::done:
      break;
    // Unlike a failed write, this does not set io_failed_, so the new base can still be finished
    // and get its header.
    case CopySource::Appended::no_descriptor:
      return fail(ERR_IO);
    case CopySource::Appended::write_failed:
      return io_error();
  }
  progress.text_done += length;
  return 0;
}

int SquishBase::finish_message(uint64_t ticket) {
  return tickets_.finish(ticket, pending_.ticket, closed_, [this] { return finish_pending(); },
                         [this] { return fail(ERR_BAD_ARGUMENT); });
}

// A complete message enters the index; an incomplete one is padded to its announced
// length and becomes a free frame, so the file stays a sequence of well-formed frames.
int SquishBase::finish_pending() {
  // Cleared before anything can fail, so every way out leaves no message open and start_message
  // can issue the next ticket.
  const Pending done = pending_;
  pending_ = Pending();
  if (!done.begun) return fail(ERR_BAD_ARGUMENT);  // nothing was written
  if (io_failed_) return fail(ERR_IO);

  if (done.progress.complete()) {
    uint8_t record[kIndexRecordSize];
    store32(record, uint32_t(done.offset));
    store32(record + 4, done.id);
    store32(record + 8, done.hash);
    if (!index_writer_.append(record, sizeof record)) return io_error();
    ++index_records_;
    // 0 can stand for no frame, since frames start after the base header.
    if (first_frame_ == 0) first_frame_ = uint32_t(done.offset);
    last_frame_ = uint32_t(done.offset);
    if (done.has_links) {
      if (first_linked_ == 0) first_linked_ = done.id;
      last_linked_ = done.id;
    }
    ++next_id_;
    return 0;
  }

  // If 10 bytes of control information and 100 of text were announced and 10 and 30 arrived, 70
  // zeros follow. The frame then ends where its length says and the next one starts right after
  // it.
  const uint64_t received =
      kMessageHeaderSize + uint64_t(done.progress.control_done) + done.progress.text_done;
  if (!writer_.append_zeros(done.message_length - received)) return io_error();
  uint8_t free_header[kFrameHeaderSize] = {};
  store32(free_header + kFrameIdField, kFrameId);
  store32(free_header + kFramePrev, last_free_);
  store32(free_header + kFrameLength, done.message_length);
  store16(free_header + kFrameType, kFrameFree);
  if (!writer_.patch(done.offset, free_header, sizeof free_header)) return io_error();
  // Free frames form a list of their own, linked in file order; the new one ends it with a next
  // link of 0.
  if (last_free_ != 0 && !patch32(uint64_t(last_free_) + kFrameNext, uint32_t(done.offset))) return -1;
  if (first_free_ == 0) first_free_ = uint32_t(done.offset);
  // Say the last message is at 256 and the free frame runs from 1000 to 1500. The message's next
  // link was written as 1000 and becomes 1500, where the next frame will start.
  last_free_ = uint32_t(done.offset);
  // The message list passes over the free frame.
  if (last_frame_ != 0 && !patch32(uint64_t(last_frame_) + kFrameNext, uint32_t(writer_.end()))) return -1;
  // The caller learns that the message was not kept, but io_failed_ stays unset and the base
  // accepts further messages.
  return fail(ERR_BAD_ARGUMENT);
}

bool SquishBase::patch32(uint64_t offset, uint32_t value) {
  uint8_t bytes[4];
  store32(bytes, value);
  if (writer_.patch(offset, bytes, sizeof bytes)) return true;
  io_error();
  return false;
}

}  // namespace zavik::msgbase
