// printf-style formatting for every text channel, and the unbuffered descriptor channel.
#include "platform/text_out.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zavik::platform {

void TextOut::print(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (size_t(length) < sizeof small) {
    va_end(again);
    write(std::string_view(small, size_t(length)));
    return;
  }
  std::vector<char> large(size_t(length) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  write(std::string_view(large.data(), size_t(length)));
}

void FdOut::write(std::string_view text) {
  // Unbuffered: every piece goes out at once. Errors do not change the run.
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left in non-blocking mode: wait until it takes more, drop nothing.
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (written <= 0) return;
    text.remove_prefix(size_t(written));
  }
}

}  // namespace zavik::platform
