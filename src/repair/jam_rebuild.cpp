// Writing the sound JAM base that a walk planned: the headers of the survivors in number
// order, each fixed header and its subfields copied byte for byte but for its number and
// text offset, each text copied byte for byte, the index from the base message number to
// the highest (gaps where a number holds no message), and last the base header (with the
// damaged one's settings when it had them).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "msgbase/jam/jam_header.h"
#include "msgbase/jam/jam_layout.h"
#include "msgbase/le_bytes.h"
#include "msgbase/write_buffer.h"
#include "platform/file.h"
#include "repair/jam_repair.h"

namespace zavik::repair {

using namespace msgbase::jam;
using msgbase::load32;
using msgbase::store32;

namespace {

// Writes the new header, text and index files of a JAM base from a finished plan. One pass over
// the survivors feeds three write buffers, and the end positions of the header and text buffers
// supply the offsets stored in each message header and index record. That pass relies on survivors
// in strictly ascending number order, none below the plan's base number, as the walk leaves them.
// The base header goes in last, into room left at the start of the header file.
constexpr size_t kBufferSize = 256 * 1024;

platform::Status write_failed(const std::string& path) { return platform::Status::error(errno, "write " + path); }
// A read can fail without an error recorded in the file object; EIO stands in then, so the caller
// still gets a failure.
platform::Status read_failed(const DamagedFile& file) {
  return platform::Status::error(file.error() ? EIO : file.error().error_number(), "read " + file.path());
}

// Copies `length` bytes at `from` in `source` to the end of `to`.
bool copy_bytes(DamagedFile& source, uint64_t from, uint64_t length, std::vector<char>& piece, msgbase::WriteBuffer& to,
                bool* read_ok) {
  *read_ok = true;
  // Works in pieces no larger than the buffer: 600 KiB through 256 KiB goes as 256, 256 and 88. A
  // zero length succeeds without a read, and an empty `piece` would never end the loop.
  for (uint64_t done = 0; done < length;) {
    const size_t count = size_t(std::min<uint64_t>(piece.size(), length - done));
    if (!source.read(from + done, piece.data(), count)) {
      *read_ok = false;
      return false;
    }
    if (!to.append(piece.data(), count)) return false;
    done += count;
  }
  return true;
}

// Zeroes the header first, so fields that neither branch sets stay 0. The active count is simply
// the number of survivors, since the walk leaves deleted headers out of them.
void fill_header(const JamPlan& plan, uint8_t* header) {
  std::memset(header, 0, kBaseHeaderSize);
  std::memcpy(header + kBaseSignature, kSignature, sizeof kSignature);
  if (plan.header_usable) {
    const uint8_t* old = plan.header.data();
    std::memcpy(header + kCreated, old + kCreated, 4);
    // Moves on by one from the damaged base's count, wrapping from 0xFFFFFFFF to 0, so the rebuilt
    // base does not show the old value.
    store32(header + kModCounter, load32(old + kModCounter) + 1);
    std::memcpy(header + kPasswordCrc, old + kPasswordCrc, 4);
    std::memcpy(header + kBaseReserved, old + kBaseReserved, kBaseReservedSize);
  } else {
    store32(header + kCreated, msgbase::jam::local_now());
    store32(header + kPasswordCrc, 0xFFFFFFFF);
  }
  store32(header + kActiveCount, uint32_t(plan.survivors.size()));
  store32(header + kBaseNumber, plan.base_number);
}

}  // namespace

platform::Status rebuild_jam(const JamPlan& plan, DamagedFile& jhr, DamagedFile& jdt, const msgbase::BaseFiles& target) {
  const std::string& header_path = target.data().path;
  const std::string& text_path = target.file(msgbase::FileRole::text).path;
  const std::string& index_path = target.file(msgbase::FileRole::index).path;
  platform::File headers_file, texts_file, index_file;
  // Creation fails if the name exists. Later failures return with the files part written; the
  // caller discards them.
  if (platform::Status made = platform::File::create_new(header_path, 0666, &headers_file); !made) return made;
  if (platform::Status made = platform::File::create_new(text_path, 0666, &texts_file); !made) return made;
  if (platform::Status made = platform::File::create_new(index_path, 0666, &index_file); !made) return made;
  msgbase::WriteBuffer headers, texts, records;
  std::vector<char> piece;
  try {
    piece.resize(kBufferSize);
  } catch (const std::bad_alloc&) {
    return platform::Status::error(ENOMEM, "rebuild " + header_path);
  }
  if (!headers.allocate(kBufferSize) || !texts.allocate(kBufferSize) || !records.allocate(64 * 1024)) {
    return platform::Status::error(ENOMEM, "rebuild " + header_path);
  }
  // Starting past the base header makes headers.end() a true file offset, usable in the index as
  // it is.
  headers.start(headers_file.fd(), kBaseHeaderSize, true);
  texts.start(texts_file.fd(), 0, true);
  records.start(index_file.fd(), 0);

  uint8_t gap[kIndexRecordSize];
  store32(gap, kNoMessage);
  store32(gap + 4, kNoMessage);
  // 64 bits wide, so stepping past message number 0xFFFFFFFF does not wrap to 0.
  uint64_t next_number = plan.base_number;
  for (const JamSurvivor& survivor : plan.survivors) {
    // Record i must stand for number base + i. With base 5 and survivors 5 and 8, the records are
    // 5, gap, gap, 8.
    for (; next_number < survivor.number; ++next_number) {
      if (!records.append(gap, sizeof gap)) return write_failed(index_path);
    }
    const uint64_t header_at = headers.end();
    const uint64_t text_at = texts.end();
    // Checks where the message would end, in 64 bits, before either offset is narrowed to 32.
    if (header_at + kFixedSize + survivor.subfield_length > UINT32_MAX || text_at + survivor.text_length > UINT32_MAX) {
      return platform::Status::error(EFBIG, "rebuild " + header_path + ": the messages do not fit the 32-bit offsets");
    }
    uint8_t fixed[kFixedSize];
    if (!jhr.read(survivor.header, fixed, sizeof fixed)) return read_failed(jhr);
    store32(fixed + kMessageNumber, survivor.number);
    // Texts are packed end to end in the new file, so the old offset no longer holds.
    store32(fixed + kTextOffset, uint32_t(text_at));
    if (!headers.append(fixed, sizeof fixed)) return write_failed(header_path);
    bool read_ok = true;
    if (!copy_bytes(jhr, survivor.header + kFixedSize, survivor.subfield_length, piece, headers, &read_ok)) {
      return read_ok ? write_failed(header_path) : read_failed(jhr);
    }
    if (!copy_bytes(jdt, survivor.text_offset, survivor.text_length, piece, texts, &read_ok)) {
      return read_ok ? write_failed(text_path) : read_failed(jdt);
    }
    uint8_t record[kIndexRecordSize];
    store32(record, survivor.recipient_crc);
    store32(record + 4, uint32_t(header_at));
    if (!records.append(record, sizeof record)) return write_failed(index_path);
    ++next_number;
  }
  // Appended bytes may still be buffered, so a write error can first show here.
  if (!texts.flush()) return write_failed(text_path);
  if (!headers.flush()) return write_failed(header_path);
  if (!records.flush()) return write_failed(index_path);
  uint8_t header[kBaseHeaderSize];
  fill_header(plan, header);
  // Comes after all three flushes succeed, so a rebuild that fails earlier leaves no signature at
  // the start of the header file.
  if (platform::Status written = headers_file.write_at(0, header, sizeof header); !written) return written;
  texts.settle();  // before their files close
  headers.settle();
  if (platform::Status closed = texts_file.close(); !closed) return closed;
  if (platform::Status closed = index_file.close(); !closed) return closed;
  return headers_file.close();
}

}  // namespace zavik::repair
