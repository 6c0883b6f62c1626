// Folder-area message files ("N.msg") built byte by byte from the format description:
// a 190-byte header and the text. Nothing here uses the library under test.
//
//   FixtureMsgFile m;  m.to = "Sysop"; m.arrived = {dos_date(1994, 1, 1), dos_time(12, 0, 0)};
//   m.text = "\x01MSGID: 1:2/3 1234\rHello\r";
//   std::string bytes = msg_file_bytes(m);   // 190 + text bytes
//   std::string header = msg_header_bytes(m);  // the 190 bytes alone
//   write_msg_file(folder + "/5.msg", m);
// `raw_stamp_words` sets the 8 bytes at 176 as four raw words (for the layout that keeps
// zones and points there), in place of `written` and `arrived`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/fixture_bytes.h"

namespace zavik::testing {

struct FixtureMsgFile {
  std::string from = "From Name";
  std::string to = "To Name";
  std::string subject = "Subject";
  std::string date_text = "01 Jan 94  12:34:56";
  uint16_t times_read = 0;
  uint16_t dest_node = 2;
  uint16_t orig_node = 1;
  uint16_t cost = 0;
  uint16_t orig_net = 100;
  uint16_t dest_net = 100;
  DosStamp written{};
  DosStamp arrived{};
  std::optional<std::array<uint16_t, 4>> raw_stamp_words;  // the words at 176, 178, 180, 182
  uint16_t reply_to = 0;
  uint16_t attributes = 0;
  uint16_t next_reply = 0;
  std::string text;
};

std::string msg_header_bytes(const FixtureMsgFile& message);
std::string msg_file_bytes(const FixtureMsgFile& message);
void write_msg_file(const std::string& path, const FixtureMsgFile& message);

}  // namespace zavik::testing
