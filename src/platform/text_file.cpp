// Text-mode reading and appending.
#include "platform/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/file.h"

namespace zavik::platform {

namespace {
constexpr char kCtrlZ = 26;
}

std::string text_from_bytes(std::string_view bytes) {
  // Only one mark goes: of two Ctrl-Z bytes at the end, the first stays as text.
  if (!bytes.empty() && bytes.back() == kCtrlZ) bytes.remove_suffix(1);
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the CR touching the LF is dropped: "a\r\r\nb" becomes "a\r\nb". A CR as the last byte
    // stays.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  return text;
}

Status read_text_file(const std::string& path, std::string* text) {
  File file;
  if (Status opened = File::open_read(path, &file); !opened) return opened;
  // Converted only once complete, because a CR LF pair may straddle two chunks and Ctrl-Z counts
  // only as the file's last byte. On a failed read *text is left untouched.
  std::string bytes;
  char chunk[65536];
  for (;;) {
    size_t got = 0;
    if (Status read = file.read_some(chunk, sizeof chunk, &got); !read) return read;
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  *text = text_from_bytes(bytes);
  return Status::ok();
}

AppendTextFile::AppendTextFile(AppendTextFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)) {}

AppendTextFile& AppendTextFile::operator=(AppendTextFile&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

AppendTextFile::~AppendTextFile() { close(); }

Status AppendTextFile::open(const std::string& path) {
  close();
  // Read access is needed for the pread of the last byte.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Status::error(errno, "open " + path);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    char last = 0;
    // If the size or last byte can't be read, the mark is left alone and opening goes on. A file
    // holding only Ctrl-Z becomes empty.
    if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last == kCtrlZ) {
      if (::ftruncate(fd, info.st_size - 1) != 0) {
        // Saved first, since close may change errno.
        int error = errno;
        ::close(fd);
        return Status::error(error, "remove the end-of-file mark of " + path);
      }
    }
  }
  // Appending from here on: every write goes to the end, also when another program
  // appends to the same file meanwhile.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
    int error = errno;
    ::close(fd);
    return Status::error(error, "open " + path);
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
  // here.
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    int error = errno;
    ::close(fd);
    return Status::error(error, "open " + path);
  }
  return Status::ok();
}

// Writes the runs between line feeds: "a\nb" goes out as "a", CR LF, then "b". A CR already before
// a line feed is kept, giving CR CR LF. Without an open file the text is dropped.
void AppendTextFile::write(std::string_view text) {
  if (file_ == nullptr) return;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    std::fwrite(text.data() + start, 1, i - start, file_);
    std::fwrite("\r\n", 1, 2, file_);
    start = i + 1;
  }
  std::fwrite(text.data() + start, 1, text.size() - start, file_);
}

void AppendTextFile::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    // Makes a repeated close, or the destructor after it, do nothing.
    file_ = nullptr;
  }
}

}  // namespace zavik::platform
