// The JAM fixture builder and the independent checker of a base.
#include "support/jam_fixture.h"

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace zavik::testing {

namespace {

constexpr size_t kIndexRecord = 8;

// The first subfield with id 3 names the recipient, and its CRC goes into the index.
std::string recipient_of(const JamFixtureMessage& message) {
  for (const JamSubfield& subfield : message.subfields) {
    if (subfield.id == 3) return subfield.data;
  }
  return "";
}

// raw_subfields replaces the encoded list entirely, so a test can store malformed subfields.
std::string encoded_subfields(const JamFixtureMessage& message) {
  if (message.raw_subfields) return *message.raw_subfields;
  std::string bytes;
  for (const JamSubfield& subfield : message.subfields) bytes += jam_subfield_bytes(subfield);
  return bytes;
}

std::string index_record(uint32_t crc, uint32_t offset) {
  std::string bytes(kIndexRecord, '\0');
  put32(bytes, 0, crc);
  put32(bytes, 4, offset);
  return bytes;
}

// Keeps a missing file apart from an empty one.
std::optional<std::string> read_if_present(const std::string& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return read_file(path);
}

}  // namespace

// CRC-32 with the reflected polynomial, started from all ones and returned without the usual final
// inversion, so it differs from zlib's value. A to Z are lowered first, so "Bob" and "BOB" agree.
// Empty text gives 0xFFFFFFFF.
uint32_t jam_crc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFF;
  for (char byte : text) {
    uint8_t c = uint8_t(byte);
    if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
  }
  return crc;
}

// Adds up whole years, whole months, then days. For 1 March 1972 that is 730 + 60 + 0 = 790 days,
// times 86400. No time zone is applied, and the year must be 1970 or later.
uint32_t jam_seconds(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 by the civil calendar, counted plainly.
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t days = 0;
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  days += day - 1;
  return uint32_t(days * 86400 + hour * 3600 + minute * 60 + second);
}

// The stated length leaves out the 8 header bytes; bytes 2 and 3 stay zero.
std::string jam_subfield_bytes(const JamSubfield& subfield) {
  std::string bytes(8, '\0');
  put16(bytes, 0, subfield.id);
  put32(bytes, 4, uint32_t(subfield.data.size()));
  return bytes + subfield.data;
}

// The subfield length and text offset are passed in because they depend on where build_jam places
// the message; the text length comes from the message itself.
std::string jam_fixed_header(const JamFixtureMessage& message, uint32_t number, uint32_t subfield_length,
                             uint32_t text_offset) {
  std::string bytes(kJamFixedHeader, '\0');
  bytes.replace(0, 4, std::string("JAM\0", 4));
  put16(bytes, 4, 1);
  put32(bytes, 8, subfield_length);
  put32(bytes, 12, message.times_read);
  put32(bytes, 16, message.msgid_crc);
  put32(bytes, 20, message.reply_crc);
  put32(bytes, 24, message.reply_to);
  put32(bytes, 28, message.first_reply);
  put32(bytes, 32, message.next_reply);
  put32(bytes, 36, message.written);
  put32(bytes, 40, message.received);
  put32(bytes, 44, message.processed);
  put32(bytes, 48, number);
  // Either the `deleted` field or the bit in `attributes` marks the message deleted.
  put32(bytes, 52, message.attributes | (message.deleted ? kJamDeleted : 0));
  put32(bytes, 56, message.attributes2);
  put32(bytes, 60, text_offset);
  put32(bytes, 64, uint32_t(message.text.size()));
  put32(bytes, 68, message.password_crc);
  put32(bytes, 72, message.cost);
  return bytes;
}

// Lays out the files in memory, message by message. Offsets are taken from the current file sizes,
// so they must be read before the matching bytes are appended.
JamFiles build_jam(const JamFixtureBase& base) {
  JamFiles files;
  files.jhr.assign(kJamBaseHeader, '\0');
  files.jhr.replace(0, 4, std::string("JAM\0", 4));
  put32(files.jhr, 4, base.created);
  put32(files.jhr, 8, base.mod_counter);
  uint32_t active = 0;
  for (const JamFixtureMessage& message : base.messages) active += !message.gap && !message.deleted;
  // A test can state a wrong active count on purpose; otherwise gaps and deleted messages are left
  // out.
  put32(files.jhr, 12, base.active.value_or(active));
  put32(files.jhr, 16, base.password_crc);
  put32(files.jhr, 20, base.base_number);
  // Replaces as many bytes as it inserts, at most 1000, so the header keeps its size.
  files.jhr.replace(24, std::min<size_t>(base.reserved.size(), 1000), base.reserved.substr(0, 1000));

  for (size_t i = 0; i < base.messages.size(); ++i) {
    const JamFixtureMessage& message = base.messages[i];
    if (message.gap) {
      // A gap has no header or text but still takes an index slot: with base number 1 and a gap
      // second, the third message is number 3.
      files.jdx += index_record(0xFFFFFFFF, 0xFFFFFFFF);
      files.header_offsets.push_back(0xFFFFFFFF);
      continue;
    }
    const uint32_t number = base.base_number + uint32_t(i);
    // Filler that no header points to; check_jam counts it as unused text.
    files.jdt.append(message.free_text_before, '\x5A');
    const uint32_t text_offset = uint32_t(files.jdt.size());
    files.jdt += message.text;
    const std::string subfields = encoded_subfields(message);
    if (message.old_copy) {
      // The header before it grew: one subfield fewer, marked deleted, left behind.
      JamFixtureMessage old = message;
      old.deleted = true;
      // Without this reset the raw bytes would be encoded again and dropping a subfield would have
      // no effect.
      old.raw_subfields.reset();
      if (!old.subfields.empty()) old.subfields.pop_back();
      const std::string old_subfields = encoded_subfields(old);
      files.jhr += jam_fixed_header(old, number, uint32_t(old_subfields.size()), text_offset) + old_subfields;
    }
    // Taken after the old copy, so the index points at the current header and the old one is
    // unreferenced.
    const uint32_t offset = uint32_t(files.jhr.size());
    files.jhr += jam_fixed_header(message, number, uint32_t(subfields.size()), text_offset) + subfields;
    files.jdx += index_record(message.index_crc.value_or(jam_crc(recipient_of(message))), offset);
    files.header_offsets.push_back(offset);
  }
  files.jlr = base.lastread;
  return files;
}

void write_jam_files(const std::string& path, const JamFiles& files) {
  write_file(path + ".jhr", files.jhr);
  write_file(path + ".jdt", files.jdt);
  write_file(path + ".jdx", files.jdx);
  // Without lastread data no .jlr is written, and one already on disk is left as it was.
  if (files.jlr) write_file(path + ".jlr", *files.jlr);
}

void write_jam(const std::string& path, const JamFixtureBase& base) { write_jam_files(path, build_jam(base)); }

std::string jam_lastread_record(uint32_t user_crc, uint32_t user_id, uint32_t last_read, uint32_t high_read) {
  std::string bytes(16, '\0');
  put32(bytes, 0, user_crc);
  put32(bytes, 4, user_id);
  put32(bytes, 8, last_read);
  put32(bytes, 12, high_read);
  return bytes;
}

// Reads a base back from its raw bytes and collects problems instead of stopping at the first. It
// returns early only when there is no usable base header or index. A missing .jdt counts as empty
// text, so it is reported only through messages whose text lies outside it.
JamReport check_jam(const std::string& path) {
  JamReport report;
  auto problem = [&report](const std::string& text) { report.problems.push_back(text); };
  const std::optional<std::string> jhr = read_if_present(path + ".jhr");
  const std::optional<std::string> jdt = read_if_present(path + ".jdt");
  const std::optional<std::string> jdx = read_if_present(path + ".jdx");
  if (!jhr || !jdx) {
    problem("P.jhr or P.jdx missing");
    return report;
  }
  if (jhr->size() < kJamBaseHeader || jhr->compare(0, 4, std::string("JAM\0", 4)) != 0) {
    problem("no base header");
    return report;
  }
  report.header = jhr->substr(0, kJamBaseHeader);
  if (jdx->size() % kIndexRecord != 0) problem("P.jdx is not whole records");
  const std::string text = jdt.value_or("");
  const uint32_t base_number = get32(*jhr, 20);

  // One flag per file byte, set when a live message covers it; what stays false is the unused
  // space.
  std::vector<bool> header_used(jhr->size(), false);
  std::vector<bool> text_used(text.size(), false);
  std::fill(header_used.begin(), header_used.begin() + kJamBaseHeader, true);
  // An incomplete record at the end is not read.
  for (size_t i = 0; i + kIndexRecord <= jdx->size(); i += kIndexRecord) {
    const uint32_t number = base_number + uint32_t(i / kIndexRecord);
    const std::string where = "message " + std::to_string(number) + ": ";
    const uint32_t crc = get32(*jdx, i);
    const uint32_t offset = get32(*jdx, i + 4);
    // Both fields must be all ones, since a message to an empty name also has the CRC 0xFFFFFFFF.
    if (crc == 0xFFFFFFFF && offset == 0xFFFFFFFF) {
      ++report.gaps;
      continue;
    }
    // Widened to 64 bits so that an offset near the top of the range cannot wrap and pass.
    if (offset < kJamBaseHeader || uint64_t(offset) + kJamFixedHeader > jhr->size()) {
      problem(where + "header outside P.jhr");
      continue;
    }
    const std::string fixed = jhr->substr(offset, kJamFixedHeader);
    if (fixed.compare(0, 4, std::string("JAM\0", 4)) != 0 || get16(fixed, 4) != 1) {
      problem(where + "no header signature or revision");
      continue;
    }
    // A deleted message is counted but its header and text stay unmarked, so they add to the
    // unused bytes.
    if (get32(fixed, 52) & kJamDeleted) {
      ++report.deleted;
      continue;
    }
    JamCheckedMessage message;
    message.number = number;
    message.header_offset = offset;
    message.index_crc = crc;
    message.fixed = fixed;
    const uint32_t subfield_length = get32(fixed, 8);
    // The message is skipped here, so it is missing from the count compared at the end as well.
    if (uint64_t(offset) + kJamFixedHeader + subfield_length > jhr->size()) {
      problem(where + "subfields past P.jhr");
      continue;
    }
    message.subfields = jhr->substr(offset + kJamFixedHeader, subfield_length);
    for (size_t at = 0; at < message.subfields.size();) {
      if (message.subfields.size() - at < 8) {
        problem(where + "subfield header cut short");
        break;
      }
      const uint32_t length = get32(message.subfields, at + 4);
      // At least 8 bytes remain at this point, so the subtraction cannot wrap, while adding the
      // length to `at` could in a narrower type.
      if (length > message.subfields.size() - at - 8) {
        problem(where + "subfield past the stated length");
        break;
      }
      message.parsed.push_back({get16(message.subfields, at), message.subfields.substr(at + 8, length)});
      // A subfield with 5 bytes of data moves on by 13. On a break the subfields already parsed
      // are kept and the message is still reported.
      at += 8 + length;
    }
    for (size_t b = offset; b < offset + kJamFixedHeader + subfield_length; ++b) header_used[b] = true;
    if (get32(fixed, 48) != number) problem(where + "message number field " + std::to_string(get32(fixed, 48)));
    const uint32_t text_offset = get32(fixed, 60);
    const uint32_t text_length = get32(fixed, 64);
    if (uint64_t(text_offset) + text_length > text.size()) {
      // The message is still reported, with its text left empty.
      problem(where + "text outside P.jdt");
    } else {
      message.text = text.substr(text_offset, text_length);
      for (size_t b = text_offset; b < text_offset + text_length; ++b) text_used[b] = true;
    }
    report.messages.push_back(std::move(message));
  }
  report.unused_header_bytes = uint64_t(std::count(header_used.begin(), header_used.end(), false));
  report.unused_text_bytes = uint64_t(std::count(text_used.begin(), text_used.end(), false));
  // The stored count must equal the live messages that passed the checks above, so one broken
  // header can produce two problems.
  if (get32(*jhr, 12) != report.messages.size()) {
    problem("active count " + std::to_string(get32(*jhr, 12)) + " for " + std::to_string(report.messages.size()));
  }
  return report;
}

}  // namespace zavik::testing
