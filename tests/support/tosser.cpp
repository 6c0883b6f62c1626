// New mail written into Squish and JAM bases in place.
#include "support/tosser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavik::testing {

namespace {

// One of the base's files, open for reading and writing in place.
class BaseFile {
 public:
  // No O_CREAT, so a missing file is a failed expectation and is not made here. EXPECT does not
  // stop the test: later calls then run on a descriptor of -1 and fail too.
  explicit BaseFile(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
  }
  ~BaseFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes the descriptor, so a copy would close it twice.
  BaseFile(const BaseFile&) = delete;
  BaseFile& operator=(const BaseFile&) = delete;

  // A short read fails the expectation but still returns `size` bytes, with zeros where nothing
  // was read.
  std::string read(uint64_t offset, size_t size) const {
    std::string bytes(size, '\0');
    const ssize_t got = ::pread(fd_, bytes.data(), size, off_t(offset));
    EXPECT_EQ(got, ssize_t(size)) << path_;
    return bytes;
  }
  void write(uint64_t offset, const std::string& bytes) const {
    EXPECT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size())) << path_;
  }
  uint64_t size() const {
    struct stat info {};
    EXPECT_EQ(::fstat(fd_, &info), 0) << path_;
    return uint64_t(info.st_size);
  }

 private:
  std::string path_;
  int fd_;
};

std::string word32(uint32_t value) {
  std::string bytes(4, '\0');
  put32(bytes, 0, value);
  return bytes;
}

}  // namespace

// Takes the message by value, so setting its id leaves the caller's copy alone.
uint32_t toss_squish(const std::string& path, FixtureMessage message) {
  BaseFile sqd(path + ".sqd");
  BaseFile sqi(path + ".sqi");
  std::string header = sqd.read(0, 256);
  const uint32_t count = get32(header, 4);
  const uint32_t id = get32(header, 20);
  const uint32_t first = get32(header, 104), last = get32(header, 108), end = get32(header, 120);
  // Must come before squish_header_bytes, which builds the stored header from this message.
  message.id = id;
  const std::string message_header = squish_header_bytes(message);
  const uint32_t length = uint32_t(message_header.size() + message.control.size() + message.text.size());
  // Bytes not set below stay zero; the zero at 4 is the next link, marking the end of the chain.
  std::string frame(28, '\0');
  put32(frame, 0, kSquishFrameId);
  put32(frame, 8, last);
  put32(frame, 12, length);
  put32(frame, 16, length);
  put32(frame, 20, uint32_t(message.control.size()));
  sqd.write(end, frame + message_header + message.control + message.text);
  // The old last frame gets its forward link here; an empty base has none to patch.
  if (last != 0) sqd.write(last + 4, word32(end));
  std::string record(12, '\0');
  put32(record, 0, end);
  put32(record, 4, id);
  put32(record, 8, squish_name_hash(message.to, (message.attributes & 0x0004) != 0));
  // Placed by the count, not the file size: with 3 messages it goes at byte 36, over anything
  // already there.
  sqi.write(uint64_t(count) * 12, record);
  put32(header, 4, count + 1);
  put32(header, 8, count + 1);
  put32(header, 20, id + 1);
  // The first frame changes only when the base was empty.
  put32(header, 104, first != 0 ? first : end);
  put32(header, 108, end);
  // The next free offset: an end of 256 and a length of 300 give 256 + 28 + 300 = 584.
  put32(header, 120, end + 28 + length);
  sqd.write(0, header);
  return id;
}

uint32_t toss_jam(const std::string& path, const JamFixtureMessage& message) {
  BaseFile jhr(path + ".jhr");
  BaseFile jdt(path + ".jdt");
  BaseFile jdx(path + ".jdx");
  std::string header = jhr.read(0, kJamBaseHeader);
  // Index records are 8 bytes: a base number of 1 and a 24-byte index give 1 + 3 = 4.
  const uint32_t number = get32(header, 20) + uint32_t(jdx.size() / 8);
  std::string subfields;
  for (const JamSubfield& subfield : message.subfields) subfields += jam_subfield_bytes(subfield);
  // Both offsets are taken before the writes grow the files, since the header and index must point
  // at where the new data starts.
  const uint32_t text_offset = uint32_t(jdt.size());
  const uint32_t header_offset = uint32_t(jhr.size());
  jdt.write(text_offset, message.text);
  jhr.write(header_offset, jam_fixed_header(message, number, uint32_t(subfields.size()), text_offset) + subfields);
  std::string recipient;
  for (const JamSubfield& subfield : message.subfields) {
    // With several such subfields the last one wins.
    if (subfield.id == 3) recipient = subfield.data;
  }
  jdx.write(jdx.size(), word32(jam_crc(recipient)) + word32(header_offset));
  put32(header, 8, get32(header, 8) + 1);
  put32(header, 12, get32(header, 12) + 1);
  // Only the first 16 bytes go back, enough to cover both counters; the rest of the header stays
  // as it is on disk.
  jhr.write(0, header.substr(0, 16));
  return number;
}

}  // namespace zavik::testing
