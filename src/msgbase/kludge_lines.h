// Control information in the Squish form (kludges each beginning with byte 1, the block
// ended and padded with NUL) written as the kludge lines that begin a folder message's
// text: each kludge on its own line, ended by a carriage return (unless it has one), and
// the padding dropped. The block may come in pieces.
#pragma once

#include <cstddef>

#include "msgbase/write_buffer.h"

namespace zavik::msgbase {

class KludgeLines {
 public:
  // Each gives false on an OS error of the buffer.
  bool add(const char* control, size_t length, WriteBuffer& out);
  bool finish(WriteBuffer& out);  // ends the last line

 private:
  bool write(const char* bytes, size_t length, WriteBuffer& out);
  bool end_line(WriteBuffer& out);

  bool in_line_ = false;  // a kludge has begun
  bool ended_ = false;    // the last byte written was a carriage return
  bool padding_ = false;  // after the first NUL
};

}  // namespace zavik::msgbase
