// Text-mode files. Reading: a carriage return directly before a line feed is dropped,
// and a Ctrl-Z that is the last byte of the file is no text. Writing: each line feed is
// stored as carriage return and line feed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zavik::platform {

// Reads the whole file as text.
Status read_text_file(const std::string& path, std::string* text);

// Turns raw file bytes into text as above.
std::string text_from_bytes(std::string_view bytes);

// A text file opened for appending through a buffered stream. Opening removes a final
// Ctrl-Z of an existing file, so that new lines follow its old text directly.
class AppendTextFile {
 public:
  AppendTextFile() = default;
  AppendTextFile(AppendTextFile&& other) noexcept;
  AppendTextFile& operator=(AppendTextFile&& other) noexcept;
  AppendTextFile(const AppendTextFile&) = delete;
  AppendTextFile& operator=(const AppendTextFile&) = delete;
  ~AppendTextFile();

  Status open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  void write(std::string_view text);  // line feeds become CR LF; errors are not examined
  void close();                       // flushes and closes

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace zavik::platform
