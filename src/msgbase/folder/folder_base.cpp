// Opening, scanning, reading and writing a folder area.
#include "msgbase/folder/folder_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "msgbase/base_files.h"
#include "msgbase/base_open.h"
#include "msgbase/le_bytes.h"
#include "platform/file.h"

namespace zavik::msgbase {

namespace {

constexpr uint32_t kHighWaterStore = 1;  // the message file of an echo folder's mark

// The path without the separators that may end it ("/" stays).
std::string without_trailing_separators(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

// Makes the folder of a new area unless it is there already. The folder itself must not
// be a link: the new area's files go where its name says.
uint16_t make_folder(const std::string& path, UniqueFd* folder) {
  const std::string name = without_trailing_separators(path);
  if (::mkdir(name.c_str(), 0777) != 0 && errno != EEXIST) return errno == ENOENT ? ERR_NOT_FOUND : ERR_IO;
  folder->reset(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder->is_open()) return ERR_NONE;
  return errno == ENOTDIR || errno == ELOOP ? ERR_BASE_EXISTS : ERR_IO;
}

// Whether the open file is a regular file whose owner may write it (S_IWUSR), as the
// check before a replacement wants of each file it renames or rewrites.
bool is_writable_file(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0;
}

}  // namespace

uint16_t FolderBase::open(const BaseFiles& files, OpenMode mode, bool echo, const LibrarySettings& settings,
                          std::shared_ptr<FolderBase>* out) {
  const std::string& path = files.data().path;
  std::shared_ptr<FolderBase> base = new_base<FolderBase>();
  if (!base) return ERR_NOMEM;
  base->echo_ = echo;
  base->zone_ = settings.default_zone;

  if (mode == OPEN_CREATE) {
    if (uint16_t error = make_folder(path, &base->folder_); error != ERR_NONE) return error;
    // Any message file, even two that claim one number, means the folder holds a base.
    if (uint16_t error = scan_folder(base->folder_.get(), &base->entries_); error != ERR_NONE) {
      return error == ERR_DAMAGED ? ERR_BASE_EXISTS : error;
    }
    if (!base->entries_.empty()) return ERR_BASE_EXISTS;
    if (!base->writer_.allocate(kWriteBufferSize)) return ERR_NOMEM;
    base->writable_ = true;
  } else {
    base->folder_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base->folder_.is_open()) return ERR_NOT_FOUND;
    // Two lastread files (lastread and LASTREAD): only one could be renumbered.
    if (files.clashing()) return ERR_DAMAGED;
    // The message files as the lookup of the area's files listed them, else listed now.
    const uint16_t scanned = files.listed() ? entries_of(files.folder_names(), &base->entries_)
                                            : scan_folder(base->folder_.get(), &base->entries_);
    if (scanned != ERR_NONE) return scanned;
  }
  *out = std::move(base);
  return ERR_NONE;
}

const FolderEntry* FolderBase::find(uint32_t number) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const FolderEntry& entry, uint32_t wanted) { return entry.number < wanted; });
  return at != entries_.end() && at->number == number ? &*at : nullptr;
}

int FolderBase::close() {
  if (closed_) return 0;
  tickets_.finish_at_close(pending_.ticket, [this] { return finish_pending(); });
  closed_ = true;
  folder_.reset();
  writer_ = WriteBuffer();
  return 0;
}

bool FolderBase::open_message(uint32_t number, UniqueFd* file, uint8_t* header) {
  if (number == 1) links_stay_ = files_writable_ = true;  // a walk from the first message begins
  const bool in_step = number == (number == 1 ? 1 : walk_next_);
  walk_next_ = 0;  // until this one is read
  uint16_t error = ERR_NONE;
  const FolderEntry* entry = nullptr;
  if (closed_ || writable_) {
    error = ERR_BAD_ARGUMENT;
  } else if ((echo_ && number == kHighWaterStore) || (entry = find(number)) == nullptr) {
    error = ERR_NO_MESSAGE;
  }
  if (error != ERR_NONE) return failed(error);

  if (uint16_t read = read_message(*entry, file, header); read != ERR_NONE) return failed(read);
  if (in_step) {
    walk_next_ = uint64_t(number) + 1;
    const uint32_t high = high_message();
    links_stay_ = links_stay_ && load16(header + folder::kReplyTo) <= high && load16(header + folder::kNextReply) <= high;
    // Looked at through the open file while the walk may still show the area in packed
    // form: then the check before an area is left alone need not look up each file again.
    if (links_stay_ && files_writable_) files_writable_ = is_writable_file(file->get());
  }
  return true;
}

uint16_t FolderBase::read_message(const FolderEntry& entry, UniqueFd* file, uint8_t* header) const {
  char name[kMessageNameSize];
  format_message_name(entry.number, entry.spelling, name);
  // No links, and no waiting on a FIFO put in the file's place since the scan. Reading a
  // message to pack it is no reader's reading: its access time stays, which also spares
  // the file system an inode update of each message (a fifth of a night with nothing due).
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  file->reset(::openat(folder_.get(), name, kFlags | (without_atime_ ? O_NOATIME : 0)));
  if (!file->is_open() && errno == EPERM && without_atime_) {
    without_atime_ = false;  // not the file's owner: read as any reader does
    file->reset(::openat(folder_.get(), name, kFlags));
  }
  if (!file->is_open()) {
    // Gone since the scan: a gap. A link put in its place: no message. Anything else (no
    // permission, an I/O error) is a message that exists but cannot be read now.
    if (errno == ENOENT) return ERR_NO_MESSAGE;
    return errno == ELOOP ? ERR_BAD_MESSAGE : ERR_IO;
  }
  // The scan gave the file's type; its size is taken only when its text is wanted.
  const int64_t got = pread_full(file->get(), 0, header, folder::kHeaderSize);
  if (got < 0) {
    // A folder or FIFO put in the file's place since the scan is no message.
    return errno == EISDIR || errno == ESPIPE || errno == EINVAL ? ERR_BAD_MESSAGE : ERR_IO;
  }
  return got == int64_t(folder::kHeaderSize) ? ERR_NONE : ERR_BAD_MESSAGE;
}

uint16_t text_length_of(int fd, uint64_t* text_length) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return ERR_IO;
  if (!S_ISREG(info.st_mode) || uint64_t(info.st_size) < folder::kHeaderSize) return ERR_BAD_MESSAGE;
  *text_length = uint64_t(info.st_size) - folder::kHeaderSize;
  return ERR_NONE;
}

uint32_t FolderBase::high_water() {
  const FolderEntry* store = echo_ && !closed_ ? find(kHighWaterStore) : nullptr;
  if (store == nullptr) return 0;
  char name[kMessageNameSize];
  format_message_name(store->number, store->spelling, name);
  UniqueFd file(::openat(folder_.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  uint8_t word[2];
  if (!file.is_open() || pread_full(file.get(), folder::kReplyTo, word, sizeof word) != int64_t(sizeof word)) {
    return 0;
  }
  return load16(word);
}

int FolderBase::set_high_water(uint32_t mark) {
  if (closed_) return fail(ERR_BAD_ARGUMENT);
  if (!echo_) return 0;  // only an echo folder keeps a mark
  // The store holds a 16-bit word; a mark it cannot hold is refused, not cut.
  if (!writable_ || mark > 0xFFFF) return fail(ERR_BAD_ARGUMENT);
  uint8_t header[folder::kHeaderSize] = {};
  store16(header + folder::kReplyTo, uint16_t(mark));
  char name[kMessageNameSize];
  if (const FolderEntry* store = find(kHighWaterStore); store != nullptr) {
    format_message_name(kHighWaterStore, store->spelling, name);
    UniqueFd file(::openat(folder_.get(), name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.is_open() || !platform::pwrite_all(file.get(), folder::kReplyTo, header + folder::kReplyTo, 2)) {
      return fail(ERR_IO);
    }
    return 0;
  }
  if (mark == 0) return 0;  // no store reads as 0 already: no file is needed for it
  try {
    entries_.reserve(entries_.size() + 1);
  } catch (const std::bad_alloc&) {
    return fail(ERR_NOMEM);
  }
  format_message_name(kHighWaterStore, new_spelling_, name);
  UniqueFd file(::openat(folder_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.is_open()) return fail(ERR_IO);
  if (!platform::pwrite_all(file.get(), 0, header, sizeof header)) {
    file.reset();
    ::unlinkat(folder_.get(), name, 0);
    return fail(ERR_IO);
  }
  entries_.insert(entries_.begin(), FolderEntry{kHighWaterStore, new_spelling_});
  return 0;
}

int FolderBase::copy_spelling(const FolderBase& source) {
  if (closed_ || !writable_) return fail(ERR_BAD_ARGUMENT);
  new_spelling_ = common_spelling(source.entries_);
  return 0;
}

uint64_t FolderBase::start_message() {
  uint16_t refused = ERR_NONE;
  const uint32_t first = echo_ ? 2 : 1;
  const uint32_t high = high_message();
  if (closed_ || !writable_ || pending_.ticket != 0 || high == UINT32_MAX) refused = ERR_BAD_ARGUMENT;
  if (refused == ERR_NONE) {
    try {
      entries_.reserve(entries_.size() + 1);  // so that the close cannot fail for memory
    } catch (const std::bad_alloc&) {
      refused = ERR_NOMEM;
    }
  }
  const uint32_t number = std::max(high + 1, first);
  char name[kMessageNameSize];
  format_message_name(number, new_spelling_, name);
  UniqueFd file;
  if (refused == ERR_NONE) {
    file.reset(::openat(folder_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.is_open()) refused = ERR_IO;
  }
  if (refused != ERR_NONE) {
    fail(refused);
    return 0;
  }
  pending_ = Pending();
  pending_.ticket = tickets_.issue();
  pending_.number = number;
  pending_.file = std::move(file);
  writer_.start(pending_.file.get(), 0);
  return pending_.ticket;
}

int FolderBase::begin_message(uint64_t ticket, const MessageHeader& header, uint32_t control_length,
                              uint64_t text_length) {
  if (closed_ || ticket == 0 || ticket != pending_.ticket || pending_.begun) return fail(ERR_BAD_ARGUMENT);
  // A folder message keeps its own header; any other is built from the Squish layout.
  uint8_t bytes[folder::kHeaderSize];
  if (header.has_folder_header) {
    std::copy(header.folder_header.begin(), header.folder_header.end(), bytes);
  } else {
    folder::from_squish_layout(header.bytes.data(), bytes);
  }
  if (!writer_.append(bytes, sizeof bytes)) return drop_pending(ERR_IO);
  pending_.begun = true;
  pending_.has_links = load16(bytes + folder::kReplyTo) != 0 || load16(bytes + folder::kNextReply) != 0;
  pending_.progress.control_length = control_length;
  pending_.progress.text_length = text_length;
  return 0;
}

int FolderBase::append(uint64_t ticket, bool control, const char* bytes, size_t length) {
  if (closed_ || ticket == 0 || ticket != pending_.ticket || !pending_.begun) return fail(ERR_BAD_ARGUMENT);
  WriteProgress& progress = pending_.progress;
  if (!progress.fits(control, bytes, length)) return fail(ERR_BAD_ARGUMENT);
  if (control) {
    if (!pending_.kludges.add(bytes, length, writer_)) return drop_pending(ERR_IO);
  } else if (!pending_.kludges.finish(writer_) || !writer_.append(bytes, length)) {
    return drop_pending(ERR_IO);
  }
  progress.add(control, length);
  return 0;
}

int FolderBase::finish_message(uint64_t ticket) {
  return tickets_.finish(ticket, pending_.ticket, closed_, [this] { return finish_pending(); },
                         [this] { return fail(ERR_BAD_ARGUMENT); });
}

int FolderBase::finish_pending() {
  // A message that did not get all it announced leaves no file behind.
  if (!pending_.begun || !pending_.progress.complete()) return drop_pending(ERR_BAD_ARGUMENT);
  if (!pending_.kludges.finish(writer_) || !writer_.flush()) return drop_pending(ERR_IO);
  if (::close(pending_.file.release()) != 0) return drop_pending(ERR_IO);
  entries_.push_back(FolderEntry{pending_.number, new_spelling_});  // room was reserved
  if (pending_.has_links) {
    if (first_linked_ == 0) first_linked_ = pending_.number;
    last_linked_ = pending_.number;
  }
  pending_ = Pending();
  return 0;
}

int FolderBase::drop_pending(uint16_t error) {
  char name[kMessageNameSize];
  format_message_name(pending_.number, new_spelling_, name);
  writer_.start(-1, 0);  // forget what is buffered
  pending_.file.reset();
  ::unlinkat(folder_.get(), name, 0);
  pending_ = Pending();
  return fail(error);
}

}  // namespace zavik::msgbase
