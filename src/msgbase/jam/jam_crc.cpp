// JAM's CRC-32 of a text, as its index and lastread records keep it.
#include <array>

#include "msgbase/jam/jam_layout.h"

namespace zavik::msgbase::jam {

namespace {

std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

uint32_t text_crc(const uint8_t* text, size_t length) {
  static const std::array<uint32_t, 256> table = make_table();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
    crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

}  // namespace zavik::msgbase::jam
