// Text channels: where the program's console and log text goes. The console and the
// log are implemented above; the lower floors receive these interfaces as arguments.
#pragma once

#include <string>
#include <string_view>

namespace zavik::platform {

class TextOut {
 public:
  virtual ~TextOut() = default;
  virtual void write(std::string_view text) = 0;
  // printf-style formatting onto write().
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A log whose lines begin with a stamp.
class StampedLog : public TextOut {
 public:
  // Writes the stamp that begins a log line (and refreshes the run's clock).
  virtual void stamp() = 0;
};

// Collects the text in a string; for tests and for building text in pieces.
class StringOut final : public TextOut {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// Writes straight to a file descriptor with write(2), unbuffered; the console.
class FdOut final : public TextOut {
 public:
  explicit FdOut(int fd) : fd_(fd) {}
  void write(std::string_view text) override;

 private:
  int fd_;
};

}  // namespace zavik::platform
