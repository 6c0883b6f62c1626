// Writing new messages into a JAM base being created: the fixed header and subfields go
// to P.jhr, the text to P.jdt, and a complete message gets its index record; one that
// is not complete is taken back from both files.
#include <cstring>

#include "msgbase/jam/jam_base.h"
#include "msgbase/le_bytes.h"

namespace zavik::msgbase {

using namespace jam;

uint64_t JamBase::start_message() {
  uint16_t refused = ERR_NONE;
  if (closed_ || !writable_ || pending_.ticket != 0 || index_.count() >= UINT32_MAX) {
    refused = ERR_BAD_ARGUMENT;
  } else if (io_failed_) {
    refused = ERR_IO;
  } else if (!index_.make_room()) {
    // The index record must not fail for memory once the message is written.
    refused = ERR_NOMEM;
  }
  if (refused != ERR_NONE) {
    fail(refused);
    return 0;
  }
  pending_ = Pending();
  pending_.ticket = tickets_.issue();
  return pending_.ticket;
}

// A JAM base takes messages that carry a JAM header (those read from a JAM base): their
// header is stored as it came but for the message number, the text offset and the
// lengths, which this base gives; the control information is the subfields.
int JamBase::begin_message(uint64_t ticket, const MessageHeader& header, uint32_t control_length,
                           uint64_t text_length) {
  if (closed_ || ticket == 0 || ticket != pending_.ticket || pending_.begun) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  if (!header.has_jam_header) return fail(ERR_BAD_ARGUMENT);
  const uint8_t* given = header.jam_header.data();
  // A deleted header would be a gap in a base whose numbers must have none.
  if ((load32(given + kAttributes) & kAttrDeleted) != 0) return fail(ERR_BAD_ARGUMENT);
  const uint64_t header_offset = header_writer_.end();
  const uint64_t text_offset = text_writer_.end();
  // Every offset and length must fit the 32-bit fields.
  if (text_length > UINT32_MAX || text_offset + text_length > UINT32_MAX ||
      header_offset + kFixedSize + control_length > UINT32_MAX) {
    return fail(ERR_BAD_ARGUMENT);
  }

  uint8_t fixed[kFixedSize];
  std::memcpy(fixed, given, kFixedSize);
  std::memcpy(fixed + kSignatureField, kSignature, sizeof kSignature);
  store16(fixed + kRevision, kRevisionValue);
  store32(fixed + kSubfieldLength, control_length);
  store32(fixed + kMessageNumber, uint32_t(index_.count() + 1));
  store32(fixed + kTextOffset, uint32_t(text_offset));
  store32(fixed + kTextLength, uint32_t(text_length));
  if (!header_writer_.append(fixed, sizeof fixed)) return io_error();
  pending_.begun = true;
  pending_.header_offset = header_offset;
  pending_.text_offset = text_offset;
  pending_.crc = header.jam_recipient_crc;
  pending_.linked = load32(given + kReplyTo) != 0 || load32(given + kFirstReply) != 0 || load32(given + kNextReply) != 0;
  pending_.progress.control_length = control_length;
  pending_.progress.text_length = text_length;
  pending_.chain.start(control_length);
  return 0;
}

int JamBase::append(uint64_t ticket, bool control, const char* bytes, size_t length) {
  if (closed_ || ticket == 0 || ticket != pending_.ticket || !pending_.begun) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  WriteProgress& progress = pending_.progress;
  if (!progress.fits(control, bytes, length)) return fail(ERR_BAD_ARGUMENT);
  if (control) {
    // Subfields that would not read back as a chain are refused; the message stays
    // incomplete and is taken back when it is closed.
    if (!pending_.chain.feed(reinterpret_cast<const uint8_t*>(bytes), length)) return fail(ERR_BAD_ARGUMENT);
    if (!header_writer_.append(bytes, length)) return io_error();
  } else if (!text_writer_.append(bytes, length)) {
    return io_error();
  }
  progress.add(control, length);
  return 0;
}

int JamBase::append_text_from(uint64_t ticket, const JamBase& source, uint64_t offset, uint64_t length) {
  if (closed_ || ticket == 0 || ticket != pending_.ticket || !pending_.begun) return fail(ERR_BAD_ARGUMENT);
  if (io_failed_) return fail(ERR_IO);
  WriteProgress& progress = pending_.progress;
  if (progress.control_done != progress.control_length || length > progress.text_length - progress.text_done ||
      source.closed_ || source.writable_ || !source.text_file_.is_open() || offset > source.text_size_ ||
      length > source.text_size_ - offset) {
    return fail(ERR_BAD_ARGUMENT);
  }
  switch (copy_source_.append(text_writer_, source.serial_, source.text_file_.fd(), offset, length)) {
    case CopySource::Appended::done:
      break;
    case CopySource::Appended::no_descriptor:
      return fail(ERR_IO);
    case CopySource::Appended::write_failed:
      return io_error();
  }
  progress.text_done += length;
  return 0;
}

int JamBase::finish_message(uint64_t ticket) {
  return tickets_.finish(ticket, pending_.ticket, closed_, [this] { return finish_pending(); },
                         [this] { return fail(ERR_BAD_ARGUMENT); });
}

int JamBase::finish_pending() {
  const Pending done = pending_;
  pending_ = Pending();
  if (!done.begun) return fail(ERR_BAD_ARGUMENT);  // nothing was written
  if (io_failed_) return fail(ERR_IO);
  if (done.progress.complete() && done.chain.at_boundary()) {
    index_.append(done.crc, uint32_t(done.header_offset));  // room was reserved
    if (done.linked) {
      last_linked_ = uint32_t(index_.count());
      if (first_linked_ == 0) first_linked_ = last_linked_;
    }
    return 0;
  }
  if (!header_writer_.rewind(done.header_offset) || !text_writer_.rewind(done.text_offset)) return io_error();
  return fail(ERR_BAD_ARGUMENT);
}

}  // namespace zavik::msgbase
