/*
 * Builds Squish and JAM bases in memory, message by message, with stamps, text lengths and text
 * seeds all derived from the loop's counter; writing them to disk is left to the caller.
 */
#include "every_fifth_old.h"

#include <string>

#include "fake_areas.h"
#include "support/fixture_bytes.h"

namespace zavik::testing {

FixtureBase squish_every_fifth_old(int messages, size_t text_size) {
  FixtureBase base;
  for (uint32_t id = 1; id <= uint32_t(messages); ++id) {
    FixtureMessage m;
    m.id = id;
    // Ids start at 1, so of ten messages 5 and 10 are old.
    m.arrived = id % 5 == 0 ? DosStamp{dos_date(1994, 6, 4), dos_time(23, 59, 0)}
                            : DosStamp{dos_date(1994, 6, 6), dos_time(12, 30, 0)};
    // The closing NUL is appended as a string of its own, since one inside the literal would end
    // it there.
    m.control = "\x01MSGID: 2:100/1 " + std::to_string(id) + std::string(1, '\0');
    m.text = pattern_bytes(text_size + id, id);
    m.reply_to = id > 1 ? id - 1 : 0;
    base.messages.push_back(m);
  }
  return base;
}

JamFixtureBase jam_every_fifth_old(int messages, size_t text_size, size_t padding) {
  JamFixtureBase base;
  for (uint32_t i = 0; i < uint32_t(messages); ++i) {
    JamFixtureMessage m;
    // Counts from 0, unlike the Squish loop: of ten messages the first and the sixth are old.
    m.processed = jam_seconds(1994, 6, i % 5 == 0 ? 4 : 6, 12, 30, 0);
    std::string msgid = "2:100/1 ";
    msgid += std::to_string(i);
    if (padding > 0) {
      msgid += ' ';
      msgid += pattern_bytes(padding, i);
    }
    m.subfields.push_back({4, msgid});
    m.text = pattern_bytes(text_size + i, i);
    m.reply_to = i > 1 ? i - 1 : 0;
    base.messages.push_back(m);
  }
  return base;
}

}  // namespace zavik::testing
