// Lastread files for tests: records of 4 bytes (Squish) or 2 bytes (folder areas),
// little-endian, built and read back byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavik::testing {

std::string records32(const std::vector<uint32_t>& values);
std::string records16(const std::vector<uint16_t>& values);
// The whole records of a file; a shorter piece at its end is left out.
std::vector<uint32_t> read_records32(const std::string& path);
std::vector<uint16_t> read_records16(const std::string& path);

}  // namespace zavik::testing
