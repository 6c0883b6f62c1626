/*
 * Turns free text, argument lists, raw bytes and permission bits into gtest case names or readable
 * failure text. The name of an argument list is first joined into one string of words, then
 * cleaned and shortened like a plain description. Its readable form instead keeps the punctuation
 * and spells out control and non-ASCII bytes. The functions share no state, so equal input gives
 * equal text.
 */
#include "support/case_names.h"

#include <cstdint>
#include <cstdio>

namespace zavik::testing {
namespace {

// Plain ASCII ranges, so the locale has no say and bytes from 0x80 up are refused.
bool is_word_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string hex(uint32_t value, int digits) {
  // Room for eight digits and the NUL.
  char text[9];
  std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
  return text;
}

}  // namespace

std::string case_name(std::string_view description) {
  std::string name;
  for (char c : description) {
    if (is_word_character(c)) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  if (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) return "empty";
  if (name.size() <= kMaxCaseName) return name;

  uint32_t hash = 2166136261u;  // FNV-1a of the whole description
  for (char c : description) hash = (hash ^ uint8_t(c)) * 16777619u;
  std::string tail = "_";
  // The shift keeps the top 24 bits, which are six digits, so the tail is 7 characters and leaves
  // room for 57 of the 64.
  tail += hex(hash >> 8, 6);
  const size_t room = kMaxCaseName - tail.size();
  size_t cut = name.rfind('_', room);  // the end of the last whole word that fits
  // A single long word has no break to cut at, so it is cut in the middle.
  if (cut == std::string::npos || cut == 0) cut = room;
  return name.substr(0, cut) + tail;
}

std::string arguments_text(const std::vector<const char*>& arguments) {
  if (arguments.empty()) return "no arguments";
  std::string text;
  for (const char* argument : arguments) {
    if (!text.empty()) text += ' ';
    text += spelled_bytes(argument);
  }
  return text;
}

std::string arguments_name(const std::vector<const char*>& arguments) {
  if (arguments.empty()) return "no_arguments";
  std::string words;
  for (const char* argument : arguments) {
    for (const char* c = argument; *c != 0; ++c) {
      if (*c == '?') {
        words += " question mark ";
      } else {
        words += *c;
      }
    }
    words += ' ';
  }
  return case_name(words);
}

std::string spelled_bytes(std::string_view bytes) {
  std::string text;
  // Sets a spelled byte off with one blank: "a\r\n" becomes "a CR LF " before the last blank is
  // dropped.
  auto word = [&text](const std::string& spelled) {
    if (!text.empty() && text.back() != ' ') text += ' ';
    text += spelled + ' ';
  };
  for (char c : bytes) {
    const uint8_t byte = uint8_t(c);
    if (byte == '\r') {
      word("CR");
    } else if (byte == '\n') {
      word("LF");
    } else if (byte == 0x1a) {
      word("Ctrl-Z");
    } else if (byte == 0) {
      word("NUL");
    } else if (byte < 0x20 || byte >= 0x7f) {
      std::string code = "x";
      code += hex(byte, 2);
      word(code);
    } else {
      text += c;
    }
  }
  // A blank that ended the input itself is dropped here too.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string octal_mode(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode));
  return text;
}

std::string mode_name(mode_t mode) { return "mode_" + octal_mode(mode); }

}  // namespace zavik::testing
