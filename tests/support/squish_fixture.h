// Squish fixture bases built byte by byte from the format description, and an
// independent checker that reads a base back and lists what is wrong with it. Nothing
// here uses the library under test.
//
// Building:
//   FixtureMessage m;                 // one message; every field has a plain default
//   m.id = 7; m.to = "Sysop"; m.arrived = {dos_date(1994, 1, 1), dos_time(12, 0, 0)};
//   m.control = "\x01MSGID: 1:2/3 1234"; m.text = "Hello\r";
//   m.slack = 10;                     // bytes of slack after the message in its frame
//   m.free_before = 100;              // a free frame of 100 bytes before this message
//   m.raw_header = std::string(238, 'x');   // replaces the header built from the fields
//   m.deleted = true;                 // a deleted message: its frame is a free frame (type 1,
//                                     // on the free chain) that still holds its bytes; no index record
//   std::string header = squish_header_bytes(m);   // the 238-byte message header
//
//   FixtureBase base; base.messages = {m, ...};   // index and list order as given
//   base.high_water = 5; base.base_name = "ECHO";  base.next_id (0: last id + 1)
//   SquishFiles files = build_squish(base);  // files.sqd, files.sqi, files.frames[i]
//                                            // (a deleted message's frame too), files.free_frames
//   write_squish("/tmp/x/area", base);       // writes area.sqd and area.sqi
//   write_squish_files("/tmp/x/area", files);  // the same, after the test changed bytes
//
// Checking:
//   SquishReport report = check_squish("/tmp/x/area");
//   report.problems   // empty for a sound base; else one line per fault found
//   report.messages   // in index order: id, frame offset, 238-byte header, control, text
//   report.header     // the 256 header bytes; get32(report.header, 16) etc.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_bytes.h"

namespace zavik::testing {

inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;

struct FixtureMessage {
  uint32_t id = 1;
  uint32_t attributes = 0;
  std::string from = "From Name";
  std::string to = "To Name";
  std::string subject = "Subject";
  std::array<uint16_t, 4> origin{2, 100, 1, 0};  // zone, net, node, point
  std::array<uint16_t, 4> destination{2, 100, 2, 0};
  DosStamp written{};
  DosStamp arrived{};
  int16_t utc_offset = 0;
  uint32_t reply_to = 0;
  std::array<uint32_t, 9> replies{};
  bool id_field = true;  // store the id at 214 and set attribute 0x00020000
  std::string date_text = "01 Jan 94  12:34:56";
  std::string control;
  std::string text;
  uint32_t slack = 0;
  uint32_t free_before = 0;
  std::optional<std::string> raw_header;
  bool deleted = false;
};

struct FixtureBase {
  std::vector<FixtureMessage> messages;
  uint32_t high_water = 0;
  uint32_t skip_count = 0;
  uint32_t count_limit = 0;
  uint16_t age_limit = 0;
  std::string base_name;
  uint32_t next_id = 0;  // 0: one above the last message's id, or 1
  uint32_t extra_index_records = 0;  // records beyond the header's count
};

struct SquishFiles {
  std::string sqd;
  std::string sqi;
  std::vector<uint32_t> frames;       // offset of each message's frame, in order (deleted ones too)
  std::vector<uint32_t> free_frames;  // offsets of the free frames (deleted messages' too)
};

std::string squish_header_bytes(const FixtureMessage& message);
SquishFiles build_squish(const FixtureBase& base);
void write_squish(const std::string& path, const FixtureBase& base);
void write_squish_files(const std::string& path, const SquishFiles& files);

// The index hash of a to name, with bit 31 for a received message.
uint32_t squish_name_hash(std::string_view to, bool received);

struct CheckedMessage {
  uint32_t id = 0;
  uint32_t frame = 0;
  std::string header;  // 238 bytes
  std::string control;
  std::string text;
};

struct SquishReport {
  std::string header;  // the base header, 256 bytes when the file had them
  std::vector<CheckedMessage> messages;
  std::vector<std::string> problems;
};

SquishReport check_squish(const std::string& path);

}  // namespace zavik::testing
