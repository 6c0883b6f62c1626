// message_write as the begin of a message and the appends of its pieces.
#include "msgbase/basic_message.h"

namespace zavik::msgbase {

int BasicMessage::message_write(bool append, const MessageHeader* header, const char* text,
                                size_t text_length, uint64_t total_text_length,
                                uint32_t control_length, const char* control) {
  if (!append) {
    if (header == nullptr) return refuse(ERR_BAD_ARGUMENT);
    if (int begun = message_begin(*header, control_length, total_text_length); begun != 0) return begun;
    if (control_length > 0) {
      if (int added = message_append_control(control, control_length); added != 0) return added;
    }
  }
  if (text_length == 0) return 0;
  return message_append_text(text, text_length);
}

}  // namespace zavik::msgbase
