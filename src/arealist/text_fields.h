// Small text helpers of the area list readers: keyword comparison, decimal numbers and
// the quoting of list text in console messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavik::arealist {

// Equal apart from the case of the letters A to Z; every other byte must match.
bool equals_ignoring_case(std::string_view text, std::string_view keyword);

// `text` with the letters A to Z in lower case, as keywords are compared.
std::string lower_case(std::string_view text);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of decimal digits at the start of a text.
struct Digits {
  size_t length = 0;     // digits in the run; 0 when the text does not begin with one
  uint64_t value = 0;    // their value while it fits 32 bits, else above UINT32_MAX
  bool fits_32 = true;
};
Digits leading_digits(std::string_view text);

// `text` matches `pattern`, in which "*" stands for any run of characters and "?" for
// any one; letters compare in any case.
bool matches_pattern(std::string_view text, std::string_view pattern);

// A field of the list as a console message shows it: control bytes become "?", and a
// long field is cut after 40 bytes with "..." after it.
std::string shown_field(std::string_view field);

}  // namespace zavik::arealist
