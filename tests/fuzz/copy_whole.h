// What the fuzz targets of message bases share: a check that aborts, and the copy of one
// message read whole (header, control through read_control, text through message_read
// at offsets) into a new base.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "msgbase/msgbase.h"

namespace zavik::testing {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Reads message `number` of `from` whole into `header`, `control` and `text`, and writes
// it as a new message of `to`. False when it does not open, for one of the errors a
// damaged base may give.
inline bool copy_whole(msgbase::Area& from, msgbase::Area& to, uint32_t number, msgbase::MessageHeader* header,
                       std::string* control, std::string* text) {
  using namespace msgbase;
  MessageHandle message = from.message_open(MSG_READ, number);
  if (!message) {
    const uint16_t error = from.last_error();
    require(error == ERR_NO_MESSAGE || error == ERR_BAD_MESSAGE || error == ERR_IO);
    return false;
  }
  require(message->message_read(header, 0, 0, nullptr, 0, nullptr) == 0);
  const uint32_t control_length = message->get_control_length();
  const uint64_t text_length = message->get_text_length();
  char buffer[4096];
  while (control->size() < control_length) {
    int64_t got = message->read_control(control->size(), sizeof buffer, buffer);
    require(got > 0 && uint64_t(got) <= sizeof buffer);
    control->append(buffer, size_t(got));
  }
  while (text->size() < text_length) {
    int64_t got = message->message_read(nullptr, text->size(), sizeof buffer, buffer, 0, nullptr);
    require(got > 0 && uint64_t(got) <= sizeof buffer);
    text->append(buffer, size_t(got));
  }
  require(message->message_read(nullptr, text_length, sizeof buffer, buffer, 0, nullptr) == 0);

  MessageHandle created = to.message_open(MSG_CREATE, 0);
  require(created != nullptr);
  require(created->message_begin(*header, control_length, text_length) == 0);
  require(created->message_append_control(control->data(), control->size()) == 0);
  require(created->message_append_text(text->data(), text->size()) == 0);
  require(created->message_close() == 0);
  require(message->message_close() == 0);
  return true;
}

}  // namespace zavik::testing
