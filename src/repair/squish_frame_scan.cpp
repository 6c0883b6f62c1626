// Finding the frames of a Squish data file by their frame id, and judging each header.
#include "repair/squish_frame_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "msgbase/le_bytes.h"
#include "msgbase/squish/squish_layout.h"

namespace zavik::repair {

using namespace msgbase::squish;
using msgbase::load16;
using msgbase::load32;

namespace {

constexpr size_t kChunk = 1 << 20;

// Judges by type first: a free frame passes without its lengths being looked at, and only types 0
// and 2 reach the length tests. The first test that fails names the defect; when none does, the
// field keeps its initial `none`.
void judge(FrameCandidate* frame, uint64_t file_size) {
  if (frame->type == 3) {
    frame->defect = FrameDefect::being_rewritten;
  } else if (frame->type > 3) {
    frame->defect = FrameDefect::unknown_type;
  } else if (frame->type == 1) {
    frame->defect = FrameDefect::none;
  } else if (frame->message_length < kMessageHeaderSize) {
    frame->defect = FrameDefect::short_message;
  } else if (frame->control_length > frame->message_length - kMessageHeaderSize) {
    frame->defect = FrameDefect::long_control;
  } else if (frame->offset + kFrameHeaderSize + frame->message_length > file_size) {
    frame->defect = FrameDefect::past_end;
  }
}

FrameCandidate decode(const uint8_t* bytes, uint64_t offset) {
  FrameCandidate frame;
  frame.offset = offset;
  frame.next = load32(bytes + kFrameNext);
  frame.prev = load32(bytes + kFramePrev);
  frame.frame_length = load32(bytes + kFrameLength);
  frame.message_length = load32(bytes + kFrameMessageLength);
  frame.control_length = load32(bytes + kFrameControlLength);
  frame.type = load16(bytes + kFrameType);
  return frame;
}

// Reads what a message frame's header says of its id and to name.
void read_message_header(DamagedFile& sqd, FrameCandidate* frame) {
  uint8_t header[kMessageHeaderSize];
  // When the header cannot be read, the attributes, id and hash stay 0 and the defect is left as
  // `judge` set it.
  if (!sqd.read(frame->offset + kFrameHeaderSize, header, sizeof header)) return;
  frame->attributes = load32(header + kAttributes);
  // Without the attribute `own_id` stays 0, which the index walk takes as no id to compare a
  // record with.
  if ((frame->attributes & kAttrIdValid) != 0) frame->own_id = load32(header + kMessageId);
  frame->hash = name_hash(header + kToName, kNameSize, (frame->attributes & kAttrReceived) != 0);
}

}  // namespace

std::string defect_text(FrameDefect defect, uint64_t file_size) {
  switch (defect) {
    case FrameDefect::none:
      return "sound";
    case FrameDefect::short_message:
      return "its message length is shorter than a message header";
    case FrameDefect::long_control:
      return "its control length is longer than its message allows";
    case FrameDefect::past_end:
      return "its message runs past the end of the data file (" + std::to_string(file_size) + " bytes)";
    case FrameDefect::being_rewritten:
      return "it was being rewritten when the base was left";
    case FrameDefect::unknown_type:
      return "its frame type is none the format has";
  }
  return "damaged";
}

uint64_t FrameCandidate::claim_end() const {
  // A damaged or unknown frame claims its header alone, because its message length cannot be
  // relied on.
  if (holds_message()) return offset + kFrameHeaderSize + message_length;
  return offset + kFrameHeaderSize;
}

uint64_t FrameCandidate::nominal_end() const { return offset + kFrameHeaderSize + uint64_t(frame_length); }

std::vector<FrameCandidate> scan_frames(DamagedFile& sqd, uint64_t from) {
  std::vector<FrameCandidate> frames;
  const uint64_t size = sqd.size();
  // The size is tested first, since the subtraction would wrap for a file shorter than one frame
  // header.
  if (size < kFrameHeaderSize || from > size - kFrameHeaderSize) return frames;
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk + kFrameHeaderSize]);
  if (!chunk) return frames;
  uint8_t id[4];
  msgbase::store32(id, kFrameId);
  // Each chunk is read with the 27 bytes after it, so that a header that begins in it is
  // whole in the buffer.
  for (uint64_t at = from; at + kFrameHeaderSize <= size; at += kChunk) {
    const size_t got = sqd.read_some(at, chunk.get(), kChunk + kFrameHeaderSize - 1);
    if (got < kFrameHeaderSize) break;
    // Counts the positions at which a whole 28-byte header fits. If 100 bytes were read, that is
    // 73, positions 0 to 72, the last header taking bytes 72 to 99. A full read gives exactly
    // `kChunk`, so the next chunk starts where this one stopped and no frame is found twice.
    const size_t starts = std::min<size_t>(kChunk, got - kFrameHeaderSize + 1);
    const uint8_t* begin = chunk.get();
    // The three extra bytes let a four-byte id that begins at the last allowed position match.
    // They lie within what was read, and a search without a match returns `end`, which stops the
    // loop.
    const uint8_t* end = begin + starts + 3;  // a match must begin before `starts`
    for (const uint8_t* found = std::search(begin, end, id, id + 4); found < begin + starts;
         found = std::search(found + 1, end, id, id + 4)) {
      // Offsets are added in ascending order, which the binary searches in `frame_at` and
      // `frame_before` depend on.
      frames.push_back(decode(found, at + uint64_t(found - begin)));
    }
  }
  for (FrameCandidate& frame : frames) {
    judge(&frame, size);
    // Includes type 3 and frames with a defect, so their id and name hash are filled in too where
    // the bytes can be read.
    if (frame.message_type()) read_message_header(sqd, &frame);
  }
  return frames;
}

// `frames` must be sorted by offset. The pointer leads into the vector and holds only until the
// vector is resized or reordered.
const FrameCandidate* frame_at(const std::vector<FrameCandidate>& frames, uint64_t offset) {
  auto it = std::lower_bound(frames.begin(), frames.end(), offset,
                             [](const FrameCandidate& frame, uint64_t at) { return frame.offset < at; });
  return it != frames.end() && it->offset == offset ? &*it : nullptr;
}

FrameCandidate* frame_at(std::vector<FrameCandidate>& frames, uint64_t offset) {
  // Casting const away is sound here because the vector passed in is itself not const.
  return const_cast<FrameCandidate*>(frame_at(static_cast<const std::vector<FrameCandidate>&>(frames), offset));
}

long frame_before(const std::vector<FrameCandidate>& frames, uint64_t offset) {
  auto it = std::upper_bound(frames.begin(), frames.end(), offset,
                             [](uint64_t at, const FrameCandidate& frame) { return at < frame.offset; });
  // With frames at 256 and 400, offset 300 gives index 0, offset 400 gives 1 and offset 100 gives
  // -1.
  return long(it - frames.begin()) - 1;
}

}  // namespace zavik::repair
