// Readable names for the cases of a parameterised table. gtest takes a case name of
// letters, digits and '_' only, unique within its table, and ctest prints every test
// name in a column as wide as the longest one, so a name is also kept short.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zavik::testing {

// The longest name case_name gives.
inline constexpr size_t kMaxCaseName = 64;

// `description` as a case name: its letters and digits, each run of other characters
// one '_' (none at either end). A longer one than kMaxCaseName is cut after a word and
// ends in a short hash of the whole, so that long descriptions that begin alike differ.
// An empty description is "empty".
std::string case_name(std::string_view description);

// The name generator of a table whose cases describe themselves in a field `name`.
struct ByName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return case_name(info.param.name);
  }
};

// Command-line arguments as typed, separated by blanks ("no arguments" for none), and
// as a case name, with "?" spelled "question mark" so that "-?" keeps a name.
std::string arguments_text(const std::vector<const char*>& arguments);
std::string arguments_name(const std::vector<const char*>& arguments);

// Bytes with their control and non-ASCII bytes spelled out ("a CR LF Ctrl-Z xFF").
std::string spelled_bytes(std::string_view bytes);

// Permission bits in octal: "0640", and "mode_0640" as a case name.
std::string octal_mode(mode_t mode);
std::string mode_name(mode_t mode);

}  // namespace zavik::testing
