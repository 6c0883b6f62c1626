#include "run_fixture.h"

#include "platform/clock.h"
#include "platform/text_out.h"
#include "run/run.h"
#include "support/fixture_bytes.h"

namespace zavik::testing {

RunResult run_zavik_at_noonish(const TempDir& dir, std::vector<const char*> arguments) {
  ChangeDir inside(dir.path());
  platform::StringOut console;
  platform::DateTime time;
  time.day = 15;
  time.month = 6;
  time.year = 1994;
  time.hours = 10;
  platform::FixedClock clock(time);
  run::RunEnvironment environment{console, clock, dir.file("tosser.lock")};
  arguments.insert(arguments.begin(), "zavik");
  int code = run::run_zavik(int(arguments.size()), arguments.data(), environment);
  return {code, console.text()};
}

std::string start_of_console() {
  return "Zavik version 1.41\n"
         "Message area packer for Squish and *.MSG areas. Keep backups of your bases.\n\n"
         " Start date: 15.6.1994\n"
         "       time: 10:00:00\n\n";
}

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
  std::string bytes = read_file(path);
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) values.push_back(get32(bytes, i));
  return values;
}

std::vector<uint16_t> read_records16(const std::string& path) {
  std::string bytes = read_file(path);
  std::vector<uint16_t> values;
  for (size_t i = 0; i + 2 <= bytes.size(); i += 2) values.push_back(get16(bytes, i));
  return values;
}

}  // namespace zavik::testing
