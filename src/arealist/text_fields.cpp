// Keyword comparison, decimal numbers and quoting for the area list readers.
#include "arealist/text_fields.h"

namespace zavik::arealist {

namespace {

// Folds the letters A to Z only, whatever the locale, so the bytes of multibyte characters must
// match exactly. Comparison, lower-casing and pattern matching share this one fold; number reading
// and field display work on the raw bytes.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

constexpr size_t kShownLength = 40;

}  // namespace

bool equals_ignoring_case(std::string_view text, std::string_view keyword) {
  if (text.size() != keyword.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lower_ascii(text[i]) != lower_ascii(keyword[i])) return false;
  }
  return true;
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool matches_pattern(std::string_view text, std::string_view pattern) {
  // Greedy matching with one point to come back to: the last "*" seen.
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower_ascii(pattern[p]) == lower_ascii(text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries the pattern after it. For "abcbd"
      // against "a*bd", the first b leads to c against d; the star then takes "bc", and "bd"
      // matches.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Digits leading_digits(std::string_view text) {
  Digits digits;
  while (digits.length < text.size() && is_digit(text[digits.length])) {
    if (digits.fits_32) {
      digits.value = digits.value * 10 + uint64_t(text[digits.length] - '0');
      if (digits.value > UINT32_MAX) digits.fits_32 = false;  // keeps a value above the limit
    }
    // Digits past the limit are still counted, so length covers the whole run, while value stops
    // growing and cannot overflow 64 bits.
    ++digits.length;
  }
  return digits;
}

std::string shown_field(std::string_view field) {
  std::string shown;
  for (size_t i = 0; i < field.size() && i < kShownLength; ++i) {
    // Unsigned, so that bytes from 0x80 up are not taken for negative values below 0x20.
    unsigned char c = static_cast<unsigned char>(field[i]);
    shown.push_back(c < 0x20 || c == 0x7f ? '?' : field[i]);
  }
  if (field.size() > kShownLength) shown += "...";
  return shown;
}

}  // namespace zavik::arealist
