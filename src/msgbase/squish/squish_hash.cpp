// The hash of the to name that the index keeps beside each message id.
#include "msgbase/squish/squish_layout.h"

namespace zavik::msgbase::squish {

uint32_t name_hash(const uint8_t* name, size_t size, bool received) {
  uint32_t hash = 0;
  for (size_t i = 0; i < size && name[i] != 0; ++i) {
    uint32_t c = name[i];
    if (c >= 'A' && c <= 'Z') c += 32;
    hash = (hash << 4) + c;
    if (uint32_t high = hash & 0xF0000000u; high != 0) {
      hash |= high >> 24;
      hash |= high;
    }
  }
  hash &= 0x7FFFFFFFu;
  return received ? hash | 0x80000000u : hash;
}

}  // namespace zavik::msgbase::squish
