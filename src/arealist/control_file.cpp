// The control file "zavik.ctl": the zone, then records of four fields (purge days, type
// word, directory, base name), all separated by blanks, tabs and line ends alike. The
// type word "*.msg" names a folder area, "Jam" a JAM base, any other a Squish base.
#include <string_view>
#include <utility>

#include "arealist/area_list_reader.h"
#include "arealist/text_fields.h"

namespace zavik::arealist {

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

class ControlFileReader final : public AreaListReader {
 public:
  explicit ControlFileReader(std::string text) : text_(std::move(text)) {}

 protected:
  ListResult parse_zone(msgbase::LibrarySettings* settings) override;
  ListResult parse_area(AreaEntry* entry, platform::TextOut& console) override;

 private:
  // The next field; empty when only white space is left.
  std::string_view next_field();
  ListResult record_fault(std::string_view what) const;

  std::string text_;
  size_t position_ = 0;
  uint32_t record_ = 0;  // number of the record being read, from 1
};

std::string_view ControlFileReader::next_field() {
  while (position_ < text_.size() && is_white(text_[position_])) ++position_;
  size_t start = position_;
  while (position_ < text_.size() && !is_white(text_[position_])) ++position_;
  return std::string_view(text_).substr(start, position_ - start);
}

ListResult ControlFileReader::record_fault(std::string_view what) const {
  return {ListResult::fatal, std::string(" ") + kControlFileName + ": record " + std::to_string(record_) + " is " +
                                 std::string(what) + ".\n"};
}

ListResult ControlFileReader::parse_zone(msgbase::LibrarySettings* settings) {
  size_t before = position_;
  std::string_view field = next_field();
  Digits zone = leading_digits(field);
  if (field.empty() || zone.length != field.size()) {
    // No zone: the field is the first one of the first record, and the zone stays 0.
    position_ = before;
    return {};
  }
  if (zone.value > UINT16_MAX) {
    return {ListResult::fatal,
            std::string(" ") + kControlFileName + ": the zone " + shown_field(field) + " is above 65535.\n"};
  }
  settings->default_zone = uint16_t(zone.value);
  return {};
}

ListResult ControlFileReader::parse_area(AreaEntry* entry, platform::TextOut&) {
  std::string_view days = next_field();
  if (days.empty()) return {ListResult::end_of_list, {}};
  ++record_;
  Digits purge = leading_digits(days);
  if (purge.length != days.size()) {
    return record_fault("malformed: its purge days \"" + shown_field(days) + "\" are not a decimal number");
  }
  if (!purge.fits_32) return record_fault("malformed: its purge days " + shown_field(days) + " do not fit in 32 bits");

  std::string_view type_word = next_field();
  if (type_word.empty()) return record_fault("incomplete: the file ends after its purge days");
  std::string_view directory = next_field();
  if (directory.empty()) return record_fault("incomplete: the file ends after its type word");
  std::string_view base_name = next_field();
  if (base_name.empty()) return record_fault("incomplete: the file ends after its directory");

  // A NUL byte would silently cut the name where the system takes it.
  if (type_word.find('\0') != std::string_view::npos) return record_fault("malformed: its type word holds a NUL byte");
  if (directory.find('\0') != std::string_view::npos) return record_fault("malformed: its directory holds a NUL byte");
  if (base_name.find('\0') != std::string_view::npos) return record_fault("malformed: its base name holds a NUL byte");

  entry->purge_days = uint32_t(purge.value);
  entry->type_word = type_word;
  // "Jam" in any case names a JAM base; "*.msg" a folder area (next_area tells which
  // kind); any other word a Squish base.
  if (equals_ignoring_case(type_word, "Jam")) entry->library_type = msgbase::AREA_JAM;
  entry->directory = directory;
  entry->base_name = base_name;
  return {};
}

}  // namespace

std::unique_ptr<AreaListReader> make_control_file_reader(std::string text) {
  return std::make_unique<ControlFileReader>(std::move(text));
}

}  // namespace zavik::arealist
