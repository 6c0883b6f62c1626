// Copies the messages of one open area into another through the library's operations
// only, the way a packer does: header read, control information through read_control
// and text through message_read at offsets, each in pieces of fixed buffers, written with
// message_begin and the appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"

namespace zavik::testing {

struct CopyResult {
  std::vector<uint32_t> copied;   // the source numbers, in order
  std::vector<uint32_t> skipped;  // numbers that could not be opened (not gaps)
  std::string failure;            // empty when every step succeeded
};

CopyResult copy_area(msgbase::Area& from, msgbase::Area& to, size_t text_buffer = 262144,
                     size_t control_buffer = 65536);

// Reads a whole message through the library: header, control and text, in pieces.
struct ReadMessage {
  msgbase::MessageHeader header;
  std::string control;
  std::string text;
};
bool read_whole(msgbase::Message& message, ReadMessage* out, size_t text_buffer = 4096,
                size_t control_buffer = 1024);

}  // namespace zavik::testing
