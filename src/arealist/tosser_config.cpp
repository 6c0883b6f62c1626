// The tosser configuration "squish.cfg": the zone from the first "Address" line with a
// nonzero zone, then the Squish areas that carry a purge period ("-$d"), each with its
// count limit ("-$m") when it has one. Lines are read in pieces of at most 1022
// characters and cut into tokens at blanks only, so tabs and the line feed stay inside
// the tokens.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "arealist/area_list_reader.h"
#include "arealist/base_path.h"
#include "arealist/text_fields.h"

namespace zavik::arealist {

namespace {

constexpr size_t kLinePiece = 1022;

// The tokens of one line, one after another; an empty view when none is left.
class Tokens {
 public:
  explicit Tokens(std::string_view line) : rest_(line) {}
  std::string_view next() {
    size_t start = std::min(rest_.find_first_not_of(' '), rest_.size());
    rest_.remove_prefix(start);
    size_t end = std::min(rest_.find(' '), rest_.size());
    std::string_view token = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return token;
  }

 private:
  std::string_view rest_;
};

bool is_area_keyword(std::string_view token) {
  return equals_ignoring_case(token, "EchoArea") || equals_ignoring_case(token, "BadArea") ||
         equals_ignoring_case(token, "DupeArea") || equals_ignoring_case(token, "NetArea");
}

bool is_purge_token(std::string_view token) { return equals_ignoring_case(token.substr(0, 3), "-$d"); }
bool is_count_token(std::string_view token) { return equals_ignoring_case(token.substr(0, 3), "-$m"); }

class TosserConfigReader final : public AreaListReader {
 public:
  explicit TosserConfigReader(std::string text) : text_(std::move(text)) {}

 protected:
  ListResult parse_zone(msgbase::LibrarySettings* settings) override;
  ListResult parse_area(AreaEntry* entry, platform::TextOut& console) override;

 private:
  // Takes the next line or piece of a line. False when the read meets the end of the
  // file: the text it took then, a last line without line feed, is not examined.
  bool read_line(std::string_view* line);
  ListResult line_fault(const std::string& what) const;
  // True when the "-$d" token `purge`, its number `days` running to its end, ends the
  // piece `line` of a longer line and the file's next byte is a digit: the number was
  // cut, and would give a period not meant.
  bool cut_inside_number(std::string_view line, std::string_view purge, const Digits& days) const;

  std::string text_;
  size_t position_ = 0;
  size_t line_number_ = 0;       // the file line where the piece last read begins
  size_t next_line_number_ = 1;  // the file line where the next piece begins
};

bool TosserConfigReader::read_line(std::string_view* line) {
  size_t length = std::min(kLinePiece, text_.size() - position_);
  const char* start = text_.data() + position_;
  const void* line_feed = std::memchr(start, '\n', length);
  if (line_feed != nullptr) length = size_t(static_cast<const char*>(line_feed) - start) + 1;
  position_ += length;
  if (line_feed == nullptr && position_ == text_.size()) return false;
  *line = std::string_view(start, length);
  line_number_ = next_line_number_;
  if (line_feed != nullptr) ++next_line_number_;
  return true;
}

bool TosserConfigReader::cut_inside_number(std::string_view line, std::string_view purge, const Digits& days) const {
  bool number_ends_token = 3 + days.length == purge.size();
  bool token_ends_piece = purge.data() + purge.size() == line.data() + line.size();
  bool piece_of_longer_line = line.back() != '\n';
  return number_ends_token && token_ends_piece && piece_of_longer_line && position_ < text_.size() &&
         is_digit(text_[position_]);
}

ListResult TosserConfigReader::line_fault(const std::string& what) const {
  return {ListResult::fatal,
          std::string(" ") + kTosserConfigName + ": line " + std::to_string(line_number_) + ": " + what + ".\n"};
}

ListResult TosserConfigReader::parse_zone(msgbase::LibrarySettings* settings) {
  uint64_t zone = 0;
  std::string_view line;
  while (zone == 0) {
    if (!read_line(&line)) return {ListResult::no_zone, {}};
    Tokens tokens(line);
    if (!equals_ignoring_case(tokens.next(), "Address")) continue;
    std::string_view address = tokens.next();
    Digits digits = leading_digits(address);
    if (digits.length == 0) continue;  // no number: an ordinary line
    if (digits.value > UINT16_MAX) {
      return line_fault("the zone " + shown_field(address.substr(0, digits.length)) +
                        " of the Address line is above 65535");
    }
    zone = digits.value;
  }
  settings->default_zone = uint16_t(zone);
  return {};
}

ListResult TosserConfigReader::parse_area(AreaEntry* entry, platform::TextOut& console) {
  std::string_view line;
  for (;;) {
    if (!read_line(&line)) return {ListResult::end_of_list, {}};
    Tokens tokens(line);
    if (!is_area_keyword(tokens.next())) continue;
    const std::string_view tag = tokens.next();
    std::string_view path = tokens.next();
    BasePathParts parts = split_base_path(path);

    // The first "-$d" token and the first "-$m" token, wherever they stand.
    std::string_view purge;
    std::string_view count;
    for (std::string_view token = tokens.next(); !token.empty(); token = tokens.next()) {
      if (purge.empty() && is_purge_token(token)) purge = token;
      if (count.empty() && is_count_token(token)) count = token;
    }
    if (purge.empty()) {
      const std::string shown = parts.directory() + parts.base_name();
      if (chosen(std::string(tag), shown)) console.write("Area " + shown + " not Squish type, skipping.\n");
      continue;
    }

    Digits days = leading_digits(purge.substr(3));
    if (cut_inside_number(line, purge, days)) {
      return line_fault("the line is longer than 1022 characters and is cut inside the purge days \"" +
                        shown_field(purge) + "\"");
    }
    if (!days.fits_32) {
      return line_fault("the purge days " + shown_field(purge.substr(3, days.length)) + " do not fit in 32 bits");
    }
    Digits limit = leading_digits(count.substr(std::min<size_t>(3, count.size())));
    if (!count.empty() && cut_inside_number(line, count, limit)) {
      return line_fault("the line is longer than 1022 characters and is cut inside the count limit \"" +
                        shown_field(count) + "\"");
    }
    if (!limit.fits_32) {
      return line_fault("the count limit " + shown_field(count.substr(3, limit.length)) + " does not fit in 32 bits");
    }
    // A NUL byte would silently cut the path where the system takes it.
    if (path.find('\0') != std::string_view::npos) return line_fault("the base path holds a NUL byte");

    if (days.length > 0) entry->purge_days = uint32_t(days.value);
    entry->max_messages = uint32_t(limit.value);
    entry->type_word = "Squish";
    entry->tag = tag;
    entry->directory = parts.directory();
    entry->base_name = parts.base_name();
    return {};
  }
}

}  // namespace

std::unique_ptr<AreaListReader> make_tosser_config_reader(std::string text) {
  return std::make_unique<TosserConfigReader>(std::move(text));
}

}  // namespace zavik::arealist
