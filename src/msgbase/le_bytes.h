// Little-endian integers in byte arrays, as both on-disk formats store them.
#pragma once

#include <cstdint>

namespace zavik::msgbase {

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

inline void store32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

}  // namespace zavik::msgbase
