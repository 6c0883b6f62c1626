// JAM fixture bases built byte by byte from the format description, and an independent
// checker that reads a base back and lists what is wrong with it. Nothing here uses the
// library under test.
//
// Building:
//   JamFixtureMessage m;              // one message; every field has a plain default
//   m.subfields = {{2, "Alice"}, {3, "Bob"}, {6, "Hi"}, {4, "2:5020/1 0001"}};
//   m.written = jam_seconds(1994, 1, 1, 12, 0, 0); m.processed = ...; m.text = "Hello\r";
//   m.reply_to = 3; m.first_reply = 0; m.next_reply = 7;
//   m.gap = true;                     // an index record of two 0xFFFFFFFF words, no header
//   m.deleted = true;                 // a header marked deleted, named by its record
//   m.old_copy = true;                // a deleted older copy of the header stands before it
//   m.free_text_before = 10;          // free bytes in P.jdt before this text
//   m.raw_subfields = "...";          // the bytes after the fixed part, as given
//   JamFixtureBase base; base.messages = {m, ...}; base.base_number = 1; ...
//   JamFiles files = build_jam(base); // files.jhr, .jdt, .jdx, header_offsets[i]
//   write_jam("/tmp/x/area", base);   // area.jhr, area.jdt, area.jdx (and area.jlr)
//   write_jam_files("/tmp/x/area", files);   // the same, after the test changed bytes
//
// Checking:
//   JamReport report = check_jam("/tmp/x/area");
//   report.problems   // empty for a sound base; else one line per fault found
//   report.messages   // the messages the index names, in index order
//   report.header     // the 1024 base header bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_bytes.h"

namespace zavik::testing {

inline constexpr size_t kJamBaseHeader = 1024;
inline constexpr size_t kJamFixedHeader = 76;
inline constexpr uint32_t kJamDeleted = 0x80000000;

// JAM's CRC-32: over the text lowered in A-Z only, reflected polynomial 0xEDB88320,
// start 0xFFFFFFFF, no final complement.
uint32_t jam_crc(std::string_view text);

// Unix seconds of a date and time taken as UTC.
uint32_t jam_seconds(int year, int month, int day, int hour, int minute, int second);

struct JamSubfield {
  uint16_t id = 0;
  std::string data;
};

// One subfield as stored: id, reserved word 0, length, data.
std::string jam_subfield_bytes(const JamSubfield& subfield);

struct JamFixtureMessage {
  bool gap = false;
  bool deleted = false;
  bool old_copy = false;
  uint32_t times_read = 0;
  uint32_t msgid_crc = 0xFFFFFFFF;
  uint32_t reply_crc = 0xFFFFFFFF;
  uint32_t reply_to = 0;
  uint32_t first_reply = 0;
  uint32_t next_reply = 0;
  uint32_t written = 0;
  uint32_t received = 0;
  uint32_t processed = 0;
  uint32_t attributes = 0;
  uint32_t attributes2 = 0;
  uint32_t password_crc = 0xFFFFFFFF;
  uint32_t cost = 0;
  std::vector<JamSubfield> subfields{{2, "From Name"}, {3, "To Name"}, {6, "Subject"}};
  std::optional<std::string> raw_subfields;
  std::optional<uint32_t> index_crc;  // default: jam_crc of the recipient subfield
  std::string text;
  uint32_t free_text_before = 0;
};

struct JamFixtureBase {
  std::vector<JamFixtureMessage> messages;  // one index record each, in order
  uint32_t base_number = 1;
  uint32_t created = 0;
  uint32_t mod_counter = 0;
  uint32_t password_crc = 0xFFFFFFFF;
  std::optional<uint32_t> active;  // default: the messages neither gaps nor deleted
  std::string reserved;            // the first bytes of the 1000 reserved, rest NUL
  std::optional<std::string> lastread;  // P.jlr, when there is one
};

struct JamFiles {
  std::string jhr;
  std::string jdt;
  std::string jdx;
  std::optional<std::string> jlr;
  std::vector<uint32_t> header_offsets;  // of each message's header, 0xFFFFFFFF for a gap
};

// The fixed header of a message that is number `number`, its subfields `subfield_length`
// bytes, its text at `text_offset`.
std::string jam_fixed_header(const JamFixtureMessage& message, uint32_t number, uint32_t subfield_length,
                             uint32_t text_offset);
JamFiles build_jam(const JamFixtureBase& base);
void write_jam(const std::string& path, const JamFixtureBase& base);
void write_jam_files(const std::string& path, const JamFiles& files);

// A 16-byte lastread record.
std::string jam_lastread_record(uint32_t user_crc, uint32_t user_id, uint32_t last_read, uint32_t high_read);

struct JamCheckedMessage {
  uint32_t number = 0;
  uint32_t header_offset = 0;
  uint32_t index_crc = 0;
  std::string fixed;      // 76 bytes
  std::string subfields;  // every byte after the fixed part
  std::vector<JamSubfield> parsed;
  std::string text;
};

struct JamReport {
  std::string header;  // the base header, 1024 bytes when the file had them
  std::vector<JamCheckedMessage> messages;  // in index order, gaps and deleted left out
  uint32_t gaps = 0;                         // records naming no message
  uint32_t deleted = 0;                      // records naming a deleted header
  uint64_t unused_header_bytes = 0;          // P.jhr bytes no counting header covers
  uint64_t unused_text_bytes = 0;            // P.jdt bytes no counting text covers
  std::vector<std::string> problems;
};

JamReport check_jam(const std::string& path);

}  // namespace zavik::testing
