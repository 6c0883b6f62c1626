// Fuzz target: arbitrary bytes read as a husky configuration to its end. The first byte
// sets -usehw; the rest is the file, written to "config" in a folder of its own, which
// also holds the include files "inc/a" and "inc/b" (each with a conditional left open
// and a template) for the input to name as "[configdir]inc/a". The current folder is
// left alone, so that libFuzzer's relative corpus path keeps leading to the corpus. Every
// line that ends the run must name its file and line, every report must be a whole line,
// and every area yielded must be whole.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "arealist/area_list.h"
#include "platform/text_out.h"

namespace {

using zavik::arealist::AreaEntry;
using zavik::arealist::ListResult;

void require(bool condition) {
  if (!condition) std::abort();
}

// A report or fatal line: " FILE: line N: ...\n" or one of the lines about the main file.
bool whole_line(std::string_view text) { return text.size() > 2 && text.front() == ' ' && text.back() == '\n'; }

void write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The fuzz folder, made once, with its trailing "/".
const std::string& fuzz_folder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavik-fuzz-husky-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr);
    const std::string made = pattern + "/";
    std::filesystem::create_directories(made + "inc");
    std::filesystem::create_directories(made + "m/folder");
    write(made + "inc/a", "if [OS] == UNIX\nEchoAreaDefaults -p 3 -$m 2\nset X=[configdir]m\n");
    write(made + "inc/b", "endif\nEchoArea B [X]/b\nAreaGroup g B*\nAreaGroupDefaults g -$m 7\n");
    write(made + "m/sq.sqd", "");
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool use_highwater_msg = (data[0] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Only the folder's own files may be included: not the system's (a device, /proc).
  if (bytes.find("/dev") != std::string_view::npos || bytes.find("/proc") != std::string_view::npos ||
      bytes.find("/sys") != std::string_view::npos || bytes.find("..") != std::string_view::npos ||
      bytes.find("include /") != std::string_view::npos || bytes.find("include\t/") != std::string_view::npos) {
    return 0;
  }
  const std::string config = fuzz_folder() + "config";
  write(config, bytes);

  zavik::platform::StringOut console;
  zavik::arealist::AreaList list;
  ListResult opened = zavik::arealist::open_husky_config(config, console, &list);
  // Each report is a line of its own.
  std::string_view reports = console.text();
  while (!reports.empty()) {
    size_t end = reports.find('\n');
    require(end != std::string_view::npos);
    require(whole_line(reports.substr(0, end + 1)));
    reports.remove_prefix(end + 1);
  }
  if (opened.kind != ListResult::ok) {
    require(opened.kind == ListResult::fatal && whole_line(opened.message));
    require(opened.message.find(": line ") != std::string::npos);
    return 0;
  }
  zavik::msgbase::LibrarySettings settings{};
  ListResult zone = zavik::arealist::read_zone(list, &settings);
  if (zone.kind != ListResult::ok) {
    require(zone.kind == ListResult::no_zone);
    return 0;
  }
  require(settings.default_zone != 0);

  AreaEntry entry;
  for (size_t calls = 0; calls <= size + 2; ++calls) {
    ListResult next = zavik::arealist::next_area(list, use_highwater_msg, &entry, console);
    if (next.kind == ListResult::end_of_list) return 0;
    require(next.kind == ListResult::ok);
    require(entry.full_path == entry.directory + entry.base_name);
    require(!entry.base_name.empty() && entry.full_path.find('\0') == std::string::npos);
    require(entry.max_messages > 0 || (entry.age_limit && entry.purge_days > 0));
    const uint16_t folder = use_highwater_msg ? 0x81 : zavik::msgbase::AREA_MSGDIR;
    if (entry.type_word == "*.msg") {
      require(entry.library_type == folder && entry.base_name.back() == '/');
    } else {
      require(entry.library_type == zavik::msgbase::AREA_SQUISH || entry.library_type == zavik::msgbase::AREA_JAM);
      require(entry.base_name.find('/') == std::string::npos);
    }
  }
  std::abort();  // the list never ended
}
