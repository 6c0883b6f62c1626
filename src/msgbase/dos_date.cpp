// The parser of FidoNet text dates, and the choice of the stamp a message is judged by.
#include "msgbase/dos_date.h"

#include "msgbase/le_bytes.h"

namespace zavik::msgbase {

namespace {

// Reads forward only: a failed number() or word3() may already have consumed characters, so the
// parser gives up at the first such failure. take() consumes nothing on a mismatch, which lets it
// test for an optional part.
class Cursor {
 public:
  // Cuts the size at the first NUL, so whatever follows the terminator in a fixed-size field is
  // never parsed.
  Cursor(const uint8_t* text, size_t size) : text_(text), size_(size) {
    for (size_t i = 0; i < size_; ++i) {
      if (text_[i] == 0) {
        size_ = i;
        break;
      }
    }
  }

  void skip_blanks() {
    while (at_ < size_ && text_[at_] == ' ') ++at_;
  }
  bool at_digit() const { return at_ < size_ && text_[at_] >= '0' && text_[at_] <= '9'; }
  bool at_letter() const { return at_ < size_ && is_letter(text_[at_]); }

  // Up to `most` digits; false when there is none.
  bool number(size_t most, unsigned* value, size_t* digits) {
    *value = 0;
    *digits = 0;
    while (*digits < most && at_digit()) {
      *value = *value * 10 + unsigned(text_[at_++] - '0');
      ++*digits;
    }
    // A digit left over after `most` fails the read, so "123" is not taken as day 12 with a stray
    // 3.
    return *digits > 0 && !at_digit();
  }
  // A word of letters, lower-cased into `word` (3 letters kept); false unless it has 3.
  bool word3(char* word) {
    size_t length = 0;
    while (at_letter()) {
      // Setting bit 0x20 lower-cases an ASCII letter. Longer words are consumed whole but stored
      // only up to three letters, so the caller's three-byte buffer is never overrun.
      if (length < 3) word[length] = char(text_[at_] | 0x20);
      ++length;
      ++at_;
    }
    return length == 3;
  }
  bool take(char c) {
    if (at_ < size_ && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

 private:
  static bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  const uint8_t* text_;
  size_t size_;
  size_t at_ = 0;
};

int month_of(const char* word) {
  static constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i) {
    if (word[0] == kMonths[i][0] && word[1] == kMonths[i][1] && word[2] == kMonths[i][2]) return i + 1;
  }
  return 0;
}

bool is_day_name(const char* word) {
  static constexpr const char* kDays[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  for (const char* day : kDays) {
    if (word[0] == day[0] && word[1] == day[1] && word[2] == day[2]) return true;
  }
  return false;
}

}  // namespace

bool parse_text_date(const uint8_t* text, size_t size, uint16_t* date, uint16_t* time) {
  Cursor in(text, size);
  char word[3] = {};
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  size_t digits = 0;

  in.skip_blanks();
  if (in.at_letter()) {
    if (!in.word3(word) || !is_day_name(word)) return false;
    in.skip_blanks();
  }
  if (!in.number(2, &day, &digits)) return false;
  in.skip_blanks();
  if (!in.word3(word)) return false;
  const int month = month_of(word);
  if (month == 0) return false;
  in.skip_blanks();
  if (!in.number(4, &year, &digits) || (digits != 2 && digits != 4)) return false;
  // 94 becomes 1994 and 07 becomes 2007; the digit count decides, so a four-digit 0094 stays 94
  // and fails the range check below.
  if (digits == 2) year += year >= 80 ? 1900 : 2000;
  in.skip_blanks();
  // `digits` holds the count of the latest number, so the minute needs two digits while the hour
  // may have one.
  if (!in.number(2, &hour, &digits) || !in.take(':') || !in.number(2, &minute, &digits) || digits != 2) {
    return false;
  }
  // Without a second colon the seconds stay 0; with one, two digits must follow.
  if (in.take(':') && (!in.number(2, &second, &digits) || digits != 2)) return false;

  // The year limits are what seven bits can hold counted from 1980. 01 Jan 1994 packs as 14 << 9 |
  // 1 << 5 | 1 = 0x1C21, and 12:34:56 as 0x645C, its seconds halved to 28. The outputs are written
  // only past this check.
  if (day < 1 || day > 31 || year < 1980 || year > 2107 || hour > 23 || minute > 59 || second > 59) return false;
  *date = uint16_t((year - 1980) << 9 | unsigned(month) << 5 | day);
  *time = uint16_t(hour << 11 | minute << 5 | second / 2);
  return true;
}

bool valid_stamp_at(const uint8_t* words, PackedStamp* stamp) {
  const uint16_t date = load16(words);
  if (!valid_dos_date(date)) return false;
  *stamp = {date, load16(words + 2)};
  return true;
}

PackedStamp judged_arrival(const uint8_t* arrived, const uint8_t* written, const uint8_t* text, size_t size) {
  PackedStamp stamp;
  // Each source leaves `stamp` untouched when it fails, and the first success stops the chain.
  if (valid_stamp_at(arrived, &stamp) || valid_stamp_at(written, &stamp) ||
      parse_text_date(text, size, &stamp.date, &stamp.time)) {
    return stamp;
  }
  return {};
}

}  // namespace zavik::msgbase
