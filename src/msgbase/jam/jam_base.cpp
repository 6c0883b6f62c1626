// Opening, creating and closing a JAM base, its base header and index, its lock and the
// settings that a packed copy takes over from its source.
#include "msgbase/jam/jam_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "msgbase/base_open.h"
#include "msgbase/jam/jam_header.h"
#include "msgbase/le_bytes.h"
#include "platform/copy_range.h"
#include "platform/page_cache_work.h"
#include "platform/file_ops.h"
#include "platform/reserve_room.h"

namespace zavik::msgbase {

using namespace jam;

namespace {

// Reads the 1024-byte base header of an open P.jhr of `size` bytes. ERR_NONE, ERR_DAMAGED
// (too short, or no JAM signature) or ERR_IO.
uint16_t read_base_header(const platform::File& file, uint64_t size, uint8_t* header) {
  if (size < kBaseHeaderSize) return ERR_DAMAGED;
  size_t got = 0;
  if (!file.read_at(0, header, kBaseHeaderSize, &got)) return ERR_IO;
  if (got != kBaseHeaderSize) return ERR_DAMAGED;
  return has_signature(header + kBaseSignature) ? ERR_NONE : ERR_DAMAGED;
}

struct Paths {
  std::string header;
  std::string text;
  std::string index;
};

Paths paths_of(const BaseFiles& files) {
  return {files.data().path, files.file(FileRole::text).path, files.file(FileRole::index).path};
}

// An index that is there and may be taken over: an empty file.
bool empty_file(const std::string& path) {
  struct stat info {};
  return platform::is_regular_file(path) && ::stat(path.c_str(), &info) == 0 && info.st_size == 0;
}

}  // namespace

uint16_t JamBase::open_existing(const BaseFiles& files, std::shared_ptr<JamBase>* out) {
  std::shared_ptr<JamBase> base = new_base<JamBase>();
  if (!base) return ERR_NOMEM;
  if (files.clashing()) return ERR_DAMAGED;
  bool missing = false;
  if (uint16_t error = open_regular(files.data(), &base->header_file_, &missing, &base->header_size_);
      error != ERR_NONE) {
    return error;
  }
  if (uint16_t error = read_base_header(base->header_file_, base->header_size_, base->base_header_.data());
      error != ERR_NONE) {
    return error;
  }
  base->header_window_.set_end(base->header_size_);
  // Headers without their index are no base that other programs can read.
  uint64_t index_size = 0;
  if (uint16_t error = open_regular(files.file(FileRole::index), &base->index_file_, &missing, &index_size);
      error != ERR_NONE) {
    return missing ? ERR_DAMAGED : error;
  }
  if (uint16_t error = base->load_index(index_size); error != ERR_NONE) return error;
  base->index_file_.close();
  // Without P.jdt, no header may have text; check_headers tells.
  if (uint16_t error = open_regular(files.file(FileRole::text), &base->text_file_, &missing, &base->text_size_);
      error != ERR_NONE && !missing) {
    return error;
  }
  base->text_window_.set_end(base->text_size_);
  if (uint16_t error = base->check_headers(); error != ERR_NONE) return error;
  *out = std::move(base);
  return ERR_NONE;
}

// Reads the whole index, `size` bytes, in one read.
uint16_t JamBase::load_index(uint64_t size) {
  if (size % kIndexRecordSize != 0) return ERR_DAMAGED;
  const uint64_t count = size / kIndexRecordSize;
  // Every number must fit 32 bits: base message number + records - 1.
  if (count > 0 && uint64_t(load32(base_header_.data() + kBaseNumber)) + count - 1 > UINT32_MAX) {
    return ERR_DAMAGED;
  }
  if (!index_.resize(size_t(count))) return ERR_NOMEM;
  size_t got = 0;
  if (!index_file_.read_at(0, index_.data(), size_t(size), &got)) return ERR_IO;
  return got == size ? ERR_NONE : ERR_DAMAGED;
}

// A new base never takes the place of one that may hold messages, and only the index
// makes a header count: it is made where none of its three files exists, or over a
// valid base header of no active messages whose index is missing or empty (headers and
// texts that no index counts, as a crash before the index and the base header were
// written leaves them, are started afresh).
// Anything else, and any name that is a link or no file, is refused before a byte
// changes.
uint16_t JamBase::create(const BaseFiles& files, std::shared_ptr<JamBase>* out) {
  std::shared_ptr<JamBase> base = new_base<JamBase>();
  if (!base) return ERR_NOMEM;
  if (files.clashing()) return ERR_BASE_EXISTS;
  const Paths paths = paths_of(files);
  const bool had_header = platform::path_exists(paths.header);
  if (had_header) {
    uint64_t size = 0;
    if (!platform::is_regular_file(paths.header) || !platform::File::open_read(paths.header, &base->header_file_) ||
        !base->header_file_.size(&size) || read_base_header(base->header_file_, size, base->base_header_.data()) != ERR_NONE ||
        load32(base->base_header_.data() + kActiveCount) != 0) {
      return ERR_BASE_EXISTS;
    }
  }
  const bool had_index = platform::path_exists(paths.index);
  if (had_index && !empty_file(paths.index)) return ERR_BASE_EXISTS;
  const bool had_text = platform::path_exists(paths.text);
  if (had_text && !platform::is_regular_file(paths.text)) return ERR_BASE_EXISTS;

  if (!base->header_writer_.allocate(kWriteBufferSize) || !base->text_writer_.allocate(kWriteBufferSize)) {
    return ERR_NOMEM;
  }
  // An empty base found there is started afresh as new files, never written through: its
  // names may be hard links to files elsewhere.
  base->header_file_.close();
  for (auto [path, there] : {std::pair{&paths.header, had_header}, std::pair{&paths.text, had_text},
                             std::pair{&paths.index, had_index}}) {
    if (there && ::unlink(path->c_str()) != 0) return ERR_BASE_EXISTS;
  }
  for (auto [path, file] : {std::pair{&paths.header, &base->header_file_}, std::pair{&paths.text, &base->text_file_},
                            std::pair{&paths.index, &base->index_file_}}) {
    if (platform::Status made = platform::File::create_new(*path, 0666, file); !made) {
      return made.error_number() == EEXIST ? ERR_BASE_EXISTS : ERR_IO;
    }
  }
  base->writable_ = true;
  base->copies_in_kernel_ = platform::kernel_copies_cheaply(base->text_file_.fd());
  if (uint16_t error = base->start_afresh(); error != ERR_NONE) return error;
  *out = std::move(base);
  return ERR_NONE;
}

// Writes the base header of an empty base and starts both write buffers after it.
uint16_t JamBase::start_afresh() {
  uint8_t* header = base_header_.data();
  base_header_.fill(0);
  std::memcpy(header + kBaseSignature, kSignature, sizeof kSignature);
  store32(header + kCreated, local_now());
  store32(header + kPasswordCrc, 0xFFFFFFFF);
  store32(header + kBaseNumber, 1);
  if (!header_file_.write_at(0, header, kBaseHeaderSize)) {
    io_failed_ = true;  // nothing more is written to it, not even at close
    return ERR_IO;
  }
  // The texts go to the disk as they are written; the headers wait for the fsync, since
  // renumbering the reply links writes most of them once more.
  header_writer_.start(header_file_.fd(), kBaseHeaderSize, false);
  text_writer_.start(text_file_.fd(), 0, true);
  return ERR_NONE;
}

uint32_t JamBase::high_message() const {
  if (index_.count() == 0) return 0;
  if (writable_) return uint32_t(index_.count());
  return uint32_t(load32(base_header_.data() + kBaseNumber) + index_.count() - 1);
}

int JamBase::close() {
  if (closed_) return 0;
  int result = 0;
  if (writable_) {
    tickets_.finish_at_close(pending_.ticket, [this] { return finish_pending(); });
    result = write_out();
  }
  closed_ = true;
  header_writer_.settle();  // before their files close
  text_writer_.settle();
  if (text_behind_.started()) platform::settle_page_work(text_file_.fd());
  header_file_.close();
  text_file_.close();
  index_file_.close();
  header_writer_ = WriteBuffer();
  text_writer_ = WriteBuffer();
  return result;
}

void JamBase::expect_copies(uint32_t messages, uint64_t control_bytes, uint64_t text_bytes) {
  if (closed_ || !writable_ || io_failed_) return;
  // The control information becomes the subfields of the headers, about as long; what is
  // reserved past the end is given back when the files are cut at close.
  (void)platform::reserve_room(text_file_.fd(), text_writer_.end(), text_bytes);
  const uint64_t header_bytes = uint64_t(messages) * kFixedSize + control_bytes;
  (void)platform::reserve_room(header_file_.fd(), header_writer_.end(), header_bytes);
}

// The end of a new base: the texts and headers reach their files (cut to what counts,
// so that nothing of a message taken back stays behind), then the index, and last the
// base header with the active count.
int JamBase::write_out() {
  if (io_failed_) return fail(ERR_IO);
  if (!text_writer_.flush() || !text_file_.truncate(text_writer_.end())) return io_error();
  if (!header_writer_.flush() || !header_file_.truncate(header_writer_.end())) return io_error();
  if (!index_file_.write_at(0, index_.data(), index_.byte_size()) || !index_file_.truncate(index_.byte_size())) {
    return io_error();
  }
  uint8_t* header = base_header_.data();
  store32(header + kActiveCount, uint32_t(index_.count()));
  store32(header + kBaseNumber, 1);
  return header_file_.write_at(0, header, kBaseHeaderSize) ? 0 : io_error();
}

// Writers lock the first byte of P.jhr; a reader takes a read lock on it.
int JamBase::lock() {
  if (closed_) return fail(ERR_BAD_ARGUMENT);
  return platform::set_record_lock(header_file_.fd(), short(writable_ ? F_WRLCK : F_RDLCK), 0, 1) ? 0 : fail(ERR_IO);
}

int JamBase::unlock() {
  if (closed_) return fail(ERR_BAD_ARGUMENT);
  return platform::set_record_lock(header_file_.fd(), F_UNLCK, 0, 1) ? 0 : fail(ERR_IO);
}

// The packed copy keeps the source's creation date, password and reserved bytes, and
// counts one change more than the source (the counter wraps).
int JamBase::copy_settings(const JamBase& source) {
  if (closed_ || !writable_) return fail(ERR_BAD_ARGUMENT);
  const uint8_t* from = source.base_header_.data();
  uint8_t* to = base_header_.data();
  std::memcpy(to + kCreated, from + kCreated, 4);
  store32(to + kModCounter, load32(from + kModCounter) + 1);
  std::memcpy(to + kPasswordCrc, from + kPasswordCrc, 4);
  std::memcpy(to + kBaseReserved, from + kBaseReserved, kBaseReservedSize);
  return 0;
}

}  // namespace zavik::msgbase
