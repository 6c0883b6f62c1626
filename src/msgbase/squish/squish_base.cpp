// Opening, creating and closing a Squish base, its header and index, its lock and the
// settings that it keeps in its header.
#include "msgbase/squish/squish_base.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <unistd.h>

#include "msgbase/base_files.h"
#include "msgbase/base_open.h"
#include "msgbase/le_bytes.h"
#include "platform/copy_range.h"
#include "platform/page_cache_work.h"
#include "platform/file_ops.h"
#include "platform/reserve_room.h"

namespace zavik::msgbase {

using namespace squish;

namespace {

bool valid_base_header(const uint8_t* header) {
  return load16(header + kBaseHeaderSizeField) == kBaseHeaderSize &&
         load16(header + kFrameHeaderSizeField) == kFrameHeaderSize;
}

// Reads the 256-byte header of an open P.sqd of `size` bytes. ERR_NONE, ERR_DAMAGED (too
// short, or not a Squish header) or ERR_IO.
uint16_t read_base_header(const platform::File& file, uint64_t size, uint8_t* header) {
  if (size < kBaseHeaderSize) return ERR_DAMAGED;
  size_t got = 0;
  if (!file.read_at(0, header, kBaseHeaderSize, &got)) return ERR_IO;
  if (got != kBaseHeaderSize) return ERR_DAMAGED;
  return valid_base_header(header) ? ERR_NONE : ERR_DAMAGED;
}

// The header that a new base holding the same messages would write: the settings it takes
// over and the high-water mark it carries, its own figures, zeros elsewhere. The last
// frame is as this header says; the walk of the frames checks it.
bool header_as_written(const uint8_t* header, uint32_t count, uint64_t data_size) {
  std::array<uint8_t, kBaseHeaderSize> expected{};
  uint8_t* to = expected.data();
  store16(to + kBaseHeaderSizeField, kBaseHeaderSize);
  store32(to + kMessageCount, count);
  store32(to + kHighPosition, count);
  std::memcpy(to + kSkipCount, header + kSkipCount, 4);
  std::memcpy(to + kHighWater, header + kHighWater, 4);
  store32(to + kNextId, count + 1);
  std::memcpy(to + kBaseName, header + kBaseName, kBaseNameSize);
  store32(to + kFirstFrame, count == 0 ? 0 : uint32_t(kBaseHeaderSize));
  std::memcpy(to + kLastFrame, header + kLastFrame, 4);
  store32(to + kEndOfData, uint32_t(data_size));
  std::memcpy(to + kCountLimit, header + kCountLimit, 4);
  std::memcpy(to + kAgeLimit, header + kAgeLimit, 2);
  store16(to + kFrameHeaderSizeField, kFrameHeaderSize);
  return data_size <= UINT32_MAX && std::memcmp(to, header, kBaseHeaderSize) == 0;
}

}  // namespace

bool SquishBase::in_packed_form() const {
  const uint32_t count = index_.count();
  return open_in_form_ && !writable_ && walk_.sound && walk_.next_id == uint64_t(count) + 1 &&
         walk_.next_offset == data_size_ && load32(header_.data() + kLastFrame) == (count == 0 ? 0 : walk_.previous);
}

uint16_t SquishBase::open_existing(const BaseFiles& files, std::shared_ptr<SquishBase>* out) {
  std::shared_ptr<SquishBase> base = new_base<SquishBase>();
  if (!base) return ERR_NOMEM;
  if (files.clashing()) return ERR_DAMAGED;
  bool missing = false;
  if (uint16_t error = open_regular(files.data(), &base->data_, &missing, &base->data_size_); error != ERR_NONE) {
    return error;
  }
  if (uint16_t error = read_base_header(base->data_, base->data_size_, base->header_.data()); error != ERR_NONE) {
    return error;
  }
  base->window_.set_end(base->data_size_);
  // A data file without its index is no base that other programs can read.
  platform::File index_file;
  uint64_t index_size = 0;
  if (uint16_t error = open_regular(files.file(FileRole::index), &index_file, &missing, &index_size);
      error != ERR_NONE) {
    return missing ? ERR_DAMAGED : error;
  }
  if (uint16_t error =
          base->index_.open(std::move(index_file), index_size, load32(base->header_.data() + kMessageCount));
      error != ERR_NONE) {
    return error;
  }
  base->open_in_form_ = base->index_.numbered_from_one() &&
                        header_as_written(base->header_.data(), base->index_.count(), base->data_size_);
  *out = std::move(base);
  return ERR_NONE;
}

// A new base never takes the place of one that may hold messages: it is made when
// neither file exists, or over a valid header of 0 messages whose index is missing or
// empty. Anything else is refused before a byte is changed.
uint16_t SquishBase::create(const BaseFiles& files, std::shared_ptr<SquishBase>* out) {
  std::shared_ptr<SquishBase> base = new_base<SquishBase>();
  if (!base) return ERR_NOMEM;
  if (files.clashing()) return ERR_BASE_EXISTS;
  const std::string& data_path = files.data().path;
  const std::string& index_path = files.file(FileRole::index).path;

  const bool had_data = platform::path_exists(data_path);
  if (had_data) {
    if (!platform::is_regular_file(data_path) || !platform::File::open_read_write(data_path, &base->data_)) {
      return ERR_BASE_EXISTS;
    }
    uint64_t size = 0;
    if (!base->data_.size(&size) || read_base_header(base->data_, size, base->header_.data()) != ERR_NONE ||
        load32(base->header_.data() + kMessageCount) != 0) {
      return ERR_BASE_EXISTS;
    }
  }
  const bool had_index = platform::path_exists(index_path);
  if (had_index) {
    uint64_t size = 0;
    if (!platform::is_regular_file(index_path) || !platform::File::open_read_write(index_path, &base->index_file_) ||
        !base->index_file_.size(&size) || size != 0) {
      return ERR_BASE_EXISTS;
    }
  }

  if (!base->writer_.allocate(kWriteBufferSize) || !base->index_writer_.allocate(kIndexBufferSize)) return ERR_NOMEM;
  // An empty base found there is started afresh as new files, never written through: its
  // names may be hard links to files elsewhere.
  base->data_.close();
  base->index_file_.close();
  if ((had_data && ::unlink(data_path.c_str()) != 0) || (had_index && ::unlink(index_path.c_str()) != 0)) {
    return ERR_BASE_EXISTS;
  }
  if (platform::Status made = platform::File::create_new(data_path, 0666, &base->data_); !made) {
    return made.error_number() == EEXIST ? ERR_BASE_EXISTS : ERR_IO;
  }
  if (platform::Status made = platform::File::create_new(index_path, 0666, &base->index_file_); !made) {
    return made.error_number() == EEXIST ? ERR_BASE_EXISTS : ERR_IO;
  }
  base->writable_ = true;
  base->copies_in_kernel_ = platform::kernel_copies_cheaply(base->data_.fd());
  if (uint16_t error = base->start_afresh(); error != ERR_NONE) return error;
  *out = std::move(base);
  return ERR_NONE;
}

// Writes the header of an empty base into its new, empty files.
uint16_t SquishBase::start_afresh() {
  header_.fill(0);
  store16(header_.data() + kBaseHeaderSizeField, kBaseHeaderSize);
  store32(header_.data() + kNextId, 1);
  store32(header_.data() + kEndOfData, kBaseHeaderSize);
  store16(header_.data() + kFrameHeaderSizeField, kFrameHeaderSize);
  if (!data_.write_at(0, header_.data(), header_.size())) {
    io_failed_ = true;  // nothing more is written to it, not even at close
    return ERR_IO;
  }
  writer_.start(data_.fd(), kBaseHeaderSize, true);
  index_writer_.start(index_file_.fd(), 0);
  return ERR_NONE;
}

int SquishBase::close() {
  if (closed_) return 0;
  int result = 0;
  if (writable_) {
    tickets_.finish_at_close(pending_.ticket, [this] { return finish_pending(); });
    result = write_out();
  }
  closed_ = true;
  writer_.settle();  // before data_ closes
  if (data_behind_.started()) platform::settle_page_work(data_.fd());
  data_.close();
  index_file_.close();
  index_.close();
  writer_ = WriteBuffer();
  index_writer_ = WriteBuffer();
  window_ = ReadWindow();
  index_window_ = ReadWindow();
  return result;
}

void SquishBase::expect_copies(uint32_t messages, uint64_t bytes) {
  if (closed_ || !writable_ || io_failed_) return;
  const uint64_t from = writer_.end();
  const uint64_t length = uint64_t(messages) * kFrameAndHeader + bytes;  // frames without slack
  if (platform::reserve_room(data_.fd(), from, length)) reserved_end_ = std::max(reserved_end_, from + length);
}

// The end of a new base: the last frame's link ends the list, the buffered frames and
// index records reach the files, and last the header that makes them count.
int SquishBase::write_out() {
  if (io_failed_) return fail(ERR_IO);
  if (last_frame_ != 0 && !patch32(uint64_t(last_frame_) + kFrameNext, 0)) return -1;
  if (!writer_.flush() || !index_writer_.flush()) return io_error();
  // Blocks reserved for frames that did not come go back.
  if (reserved_end_ > writer_.end() && !data_.truncate(writer_.end())) return io_error();
  uint8_t* header = header_.data();
  const uint32_t count = index_records_;
  store32(header + kMessageCount, count);
  store32(header + kHighPosition, count);
  store32(header + kNextId, next_id_);
  store32(header + kFirstFrame, first_frame_);
  store32(header + kLastFrame, last_frame_);
  store32(header + kFirstFree, first_free_);
  store32(header + kLastFree, last_free_);
  store32(header + kEndOfData, uint32_t(writer_.end()));
  return data_.write_at(0, header, header_.size()) ? 0 : io_error();
}

int SquishBase::lock() {
  if (closed_) return fail(ERR_BAD_ARGUMENT);
  return data_.lock(writable_) ? 0 : fail(ERR_IO);
}

int SquishBase::unlock() {
  if (closed_) return fail(ERR_BAD_ARGUMENT);
  return data_.unlock() ? 0 : fail(ERR_IO);
}

uint32_t SquishBase::high_water() const { return load32(header_.data() + kHighWater); }

int SquishBase::set_high_water(uint32_t mark) {
  if (closed_ || !writable_) return fail(ERR_BAD_ARGUMENT);
  store32(header_.data() + kHighWater, mark);
  return 0;
}

int SquishBase::copy_settings(const SquishBase& source) {
  if (closed_ || !writable_) return fail(ERR_BAD_ARGUMENT);
  const uint8_t* from = source.header_.data();
  uint8_t* to = header_.data();
  std::memcpy(to + kBaseName, from + kBaseName, kBaseNameSize);
  std::memcpy(to + kSkipCount, from + kSkipCount, 4);
  std::memcpy(to + kCountLimit, from + kCountLimit, 4);
  std::memcpy(to + kAgeLimit, from + kAgeLimit, 2);
  return 0;
}

}  // namespace zavik::msgbase
