/*
 * Packs integers into flat byte strings and back, value i sitting at byte i times the record
 * width, with no count or header stored. The writers size the string first because the put helpers
 * write at fixed offsets.
 */
#include "support/lastread_records.h"

#include "support/fixture_bytes.h"
#include "support/temp_dir.h"

namespace zavik::testing {

std::string records32(const std::vector<uint32_t>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (size_t i = 0; i < values.size(); ++i) put32(bytes, i * 4, values[i]);
  return bytes;
}

std::string records16(const std::vector<uint16_t>& values) {
  std::string bytes(values.size() * 2, '\0');
  for (size_t i = 0; i < values.size(); ++i) put16(bytes, i * 2, values[i]);
  return bytes;
}

std::vector<uint32_t> read_records32(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<uint32_t> values;
  // Requiring four whole bytes keeps get32 inside the string: 10 bytes give two values, an empty
  // file none.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) values.push_back(get32(bytes, i));
  return values;
}

std::vector<uint16_t> read_records16(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<uint16_t> values;
  for (size_t i = 0; i + 2 <= bytes.size(); i += 2) values.push_back(get16(bytes, i));
  return values;
}

}  // namespace zavik::testing
