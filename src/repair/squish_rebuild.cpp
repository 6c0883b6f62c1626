// Writing the sound Squish base that a walk planned: the frames of the survivors in id
// order, each message copied byte for byte from the damaged data file, no free frames,
// the index, and last the base header (with the damaged one's settings when it had them).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "msgbase/le_bytes.h"
#include "msgbase/write_buffer.h"
#include "platform/file.h"
#include "repair/squish_repair.h"

namespace zavik::repair {

using namespace msgbase::squish;
using msgbase::load32;
using msgbase::store16;
using msgbase::store32;

namespace {

constexpr size_t kBufferSize = 256 * 1024;

// Takes errno as it stands, so call it straight after the failed append or flush, before anything
// else can change it.
platform::Status write_failed(const std::string& path) { return platform::Status::error(errno, "write " + path); }

// The base header of the rebuilt base.
void fill_header(const SquishPlan& plan, uint32_t first, uint32_t last, uint64_t end, uint8_t* header) {
  // Fields not stored below stay zero. That is how the rebuilt base comes to have no free chain,
  // and why its name and limits are zero when the damaged header was not usable.
  std::memset(header, 0, kBaseHeaderSize);
  if (plan.header_usable) {
    const uint8_t* old = plan.header.data();
    std::memcpy(header + kBaseName, old + kBaseName, kBaseNameSize);
    std::memcpy(header + kSkipCount, old + kSkipCount, 4);
    std::memcpy(header + kCountLimit, old + kCountLimit, 4);
    std::memcpy(header + kAgeLimit, old + kAgeLimit, 2);
  }
  const uint32_t count = uint32_t(plan.survivors.size());
  store16(header + kBaseHeaderSizeField, kBaseHeaderSize);
  store32(header + kMessageCount, count);
  // The frames are written without gaps in numbering, so the highest position equals the count;
  // check_header faults a base where the two differ.
  store32(header + kHighPosition, count);
  store32(header + kHighWater, plan.high_water);
  store32(header + kNextId, plan.next_id);
  store32(header + kFirstFrame, first);
  store32(header + kLastFrame, last);
  // The cast loses nothing: the loop in rebuild_squish refuses a frame whose end passes
  // UINT32_MAX.
  store32(header + kEndOfData, uint32_t(end));
  store16(header + kFrameHeaderSizeField, kFrameHeaderSize);
}

}  // namespace

// Lays the frames end to end in one pass over plan.survivors, writing each frame's index record in
// the same turn, so both files follow the plan's ascending ids. After a failure it returns at once
// and does not itself remove the files it made; that is left to the caller.
platform::Status rebuild_squish(const SquishPlan& plan, DamagedFile& sqd, const msgbase::BaseFiles& target) {
  const std::string& data_path = target.data().path;
  const std::string& index_path = target.file(msgbase::FileRole::index).path;
  // Declared before the write buffers that use their descriptors, so on an early return the
  // buffers are destroyed first.
  platform::File data, index;
  if (platform::Status made = platform::File::create_new(data_path, 0666, &data); !made) return made;
  if (platform::Status made = platform::File::create_new(index_path, 0666, &index); !made) return made;
  msgbase::WriteBuffer frames, records;
  std::vector<char> piece;
  try {
    // Only this allocation throws; it is turned into the same ENOMEM status that the two buffers
    // below give.
    piece.resize(kBufferSize);
  } catch (const std::bad_alloc&) {
    return platform::Status::error(ENOMEM, "rebuild " + data_path);
  }
  if (!frames.allocate(kBufferSize) || !records.allocate(64 * 1024)) {
    return platform::Status::error(ENOMEM, "rebuild " + data_path);
  }
  // Frames start past the base header, whose place stays unwritten until the end. The index has no
  // header, so its records start at 0.
  frames.start(data.fd(), kBaseHeaderSize, true);
  records.start(index.fd(), 0);

  const std::vector<SquishSurvivor>& survivors = plan.survivors;
  uint64_t at = kBaseHeaderSize;
  uint64_t previous = 0;
  for (size_t i = 0; i < survivors.size(); ++i) {
    const SquishSurvivor& survivor = survivors[i];
    const uint64_t next = at + kFrameHeaderSize + survivor.message_length;
    // Checked before the casts to 32 bits below. The sums are 64-bit and cannot wrap: with headers
    // of 256 and 28 bytes, a first message of 300 bytes gives next = 584.
    if (at > kMaxFrameOffset || next > UINT32_MAX) {
      return platform::Status::error(EFBIG, "rebuild " + data_path + ": the messages do not fit one data file");
    }
    uint8_t bytes[kFrameAndHeader] = {};
    store32(bytes + kFrameIdField, kFrameId);
    // The next frame's offset is known before it is written, as it begins where this one ends. The
    // last frame gets 0, and so does the first one's link back.
    store32(bytes + kFrameNext, i + 1 < survivors.size() ? uint32_t(next) : 0);
    store32(bytes + kFramePrev, uint32_t(previous));
    store32(bytes + kFrameLength, survivor.message_length);
    store32(bytes + kFrameMessageLength, survivor.message_length);
    store32(bytes + kFrameControlLength, survivor.control_length);
    store16(bytes + kFrameType, survivor.type);
    uint8_t* header = bytes + kFrameHeaderSize;
    if (!sqd.read(survivor.frame + kFrameHeaderSize, header, kMessageHeaderSize)) {
      // error() tests true when no error is recorded, so a read that failed without one is
      // reported as EIO.
      return platform::Status::error(sqd.error() ? EIO : sqd.error().error_number(), "read " + sqd.path());
    }
    // Changed in the copy before it is appended, and before the index record is made from it.
    // find_survivors sets write_id only where the header already has kAttrIdValid; other headers
    // are copied unchanged.
    if (survivor.write_id) {
      store32(header + kAttributes, load32(header + kAttributes) | kAttrIdValid);
      store32(header + kMessageId, survivor.id);
    }
    if (!frames.append(bytes, sizeof bytes)) return write_failed(data_path);
    // The control information and the text, as they stand.
    const uint64_t from = survivor.frame + kFrameAndHeader;
    // The subtraction is unsigned, so the plan must give a message_length of at least
    // kMessageHeaderSize.
    const uint64_t length = survivor.message_length - kMessageHeaderSize;
    for (uint64_t done = 0; done < length;) {
      // A rest of 600000 bytes goes in pieces of 262144, 262144 and 75712.
      const size_t count = size_t(std::min<uint64_t>(piece.size(), length - done));
      if (!sqd.read(from + done, piece.data(), count)) {
        return platform::Status::error(sqd.error() ? EIO : sqd.error().error_number(), "read " + sqd.path());
      }
      if (!frames.append(piece.data(), count)) return write_failed(data_path);
      done += count;
    }
    uint8_t record[kIndexRecordSize];
    store32(record, uint32_t(at));
    store32(record + 4, survivor.id);
    // Read from the copied header, since the received bit goes into the hash along with the
    // addressee's name.
    const uint32_t attributes = load32(header + kAttributes);
    store32(record + 8, name_hash(header + kToName, kNameSize, (attributes & kAttrReceived) != 0));
    if (!records.append(record, sizeof record)) return write_failed(index_path);
    previous = at;
    at = next;
  }
  if (!frames.flush()) return write_failed(data_path);
  if (!records.flush()) return write_failed(index_path);
  uint8_t header[kBaseHeaderSize];
  // With no survivors, first and last are both 0 and the end of data is the header's own size.
  fill_header(plan, survivors.empty() ? 0 : kBaseHeaderSize, uint32_t(previous), at, header);
  if (platform::Status written = data.write_at(0, header, sizeof header); !written) return written;
  frames.settle();  // before data closes
  if (platform::Status closed = index.close(); !closed) return closed;
  // Closed by hand so that an error which shows only at closing still reaches the caller.
  return data.close();
}

}  // namespace zavik::repair
