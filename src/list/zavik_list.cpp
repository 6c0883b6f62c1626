// zavik-list: shows what a message area holds, for sysops. For a Squish base (P.sqd,
// P.sqi), a JAM base (P.jhr, P.jdt, P.jdx) or a folder area: the header figures, one
// line per message (number, arrival, from, to, subject) and the lastread pointers; with
// --summary one line per area.
// Messages are read through the message-base library; the lastread file directly.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_at.h"
#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"

namespace {

using zavik::msgbase::Area;
using zavik::msgbase::AreaHandle;
using zavik::msgbase::Library;
using zavik::msgbase::MessageHeader;
namespace mb = zavik::msgbase;

constexpr const char* kUsage =
    "Usage: zavik-list [--summary] [--type squish|jam|msg|echo] PATH...\n"
    "Lists a Squish base (PATH.sqd, PATH.sqi), a JAM base (PATH.jhr, PATH.jdt,\n"
    "PATH.jdx) or a folder area of N.msg files: the header figures, every message\n"
    "(number, arrival, from, to, subject) and the lastread pointers (PATH.sql,\n"
    "PATH.jlr with each user's last read and highest read number, or PATH/lastread).\n"
    "  --summary      one line per area: messages, oldest and newest arrival,\n"
    "                 high-water mark, pointers\n"
    "  --type TYPE    squish, jam, msg (a folder) or echo (a folder whose 1.msg holds\n"
    "                 the high-water mark); guessed from what exists when not given\n";

enum class Kind { squish, jam, msg, echo };

// One --type holds for all paths of the run, and a later --type replaces an earlier one. An empty
// `kind` has the type worked out for each path separately.
struct Options {
  bool summary = false;
  std::optional<Kind> kind;
  std::vector<std::string> paths;
};

// Declared ahead because resolve turns a given kind into a library type before the definition
// below.
uint16_t area_type(Kind kind);

// The area a path names (see find_base_at); false when none is there.
bool resolve(std::string* path, std::optional<Kind>* kind) {
  // Type 0 stands for "not given"; find_base_at gets both pointers, so the path and the type may
  // come back changed.
  uint16_t type = *kind ? area_type(**kind) : 0;
  if (!mb::find_base_at(path, &type)) return false;
  // A kind given by the user is kept as it is. A guess never yields echo: a folder is taken as
  // msg, so its 1.msg is listed as an ordinary message unless --type echo is given.
  if (!*kind) *kind = type == mb::AREA_SQUISH ? Kind::squish : type == mb::AREA_JAM ? Kind::jam : Kind::msg;
  return true;
}

uint16_t area_type(Kind kind) {
  switch (kind) {
    case Kind::squish: return mb::AREA_SQUISH;
    case Kind::jam: return mb::AREA_JAM;
    case Kind::msg: return mb::AREA_MSGDIR;
    case Kind::echo: return mb::AREA_MSGDIR | mb::AREA_ECHO;
  }
  return mb::AREA_SQUISH;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::squish: return "Squish base";
    case Kind::jam: return "JAM base";
    case Kind::msg: return "folder area";
    case Kind::echo: return "echo folder";
  }
  return "";
}

const char* error_text(uint16_t error) {
  switch (error) {
    case mb::ERR_NOT_FOUND: return "no such base, or its files cannot be opened";
    case mb::ERR_DAMAGED: return "the base is damaged";
    case mb::ERR_NOMEM: return "out of memory";
    case mb::ERR_NO_MESSAGE: return "no such message";
    case mb::ERR_IO: return "read error";
    case mb::ERR_BAD_MESSAGE: return "damaged message";
    default: return "error";
  }
}

// "2024-05-01 12:34" from a DOS packed date and time, or dashes for an empty stamp.
std::string stamp_text(uint16_t date, uint16_t time) {
  // Both halves must be zero. A zero date with a time set is still formatted, as 1980-00-00.
  if (date == 0 && time == 0) return "----------------";
  char text[32];
  // The date holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day; the time
  // holds 5 bits of hour and 6 of minutes, and its low 5 bits (seconds) are not shown. Date 0x58A1
  // gives 44, 5, 1 and time 0x6440 gives 12, 34: "2024-05-01 12:34".
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u,
                date & 31u, unsigned(time >> 11), (time >> 5) & 63u);
  return text;
}

// A NUL-padded name field of the header, with control characters shown as '?'.
std::string field(const MessageHeader& header, size_t offset, size_t size) {
  std::string text;
  // A field filled to its last byte has no NUL, so the size ends the loop too. The caller must
  // keep offset + size within the header's bytes.
  for (size_t i = offset; i < offset + size && header.bytes[i] != 0; ++i) {
    unsigned char c = header.bytes[i];
    text.push_back(c < 32 || c == 127 ? '?' : char(c));
  }
  return text;
}

// `path` is filled in even when `present` stays false, since the full listing prints it either
// way.
struct Lastread {
  bool present = false;
  std::string path;
  bool users = false;                 // records of users, not bare pointers (JAM)
  std::vector<std::string> pointers;  // each as shown
  size_t stray_bytes = 0;             // a last piece shorter than a record
};

// Puts the number together byte by byte, lowest first, so the host's byte order doesn't matter: 2C
// 01 gives 44 + 256 = 300. `width` may be at most 4; a fifth byte would shift past the 32 bits.
uint32_t little32(const unsigned char* bytes, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t(bytes[i]) << (8 * i);
  return value;
}

// Each record as its pointers, as the library describes them: a bare pointer as its
// number, a JAM user's record as "last/highest" read numbers, or "removed" for a removed
// user.
Lastread read_lastread(const std::string& area_path, Kind kind) {
  Lastread lastread;
  const mb::BaseFiles files = mb::BaseFiles::find(area_type(kind), area_path);
  const mb::LastreadLayout& layout = files.lastread_layout();
  const size_t width = layout.record_size;
  lastread.path = files.lastread().path;
  lastread.users = layout.fields.size() > 1 || layout.removed_size > 0;
  std::ifstream file(lastread.path, std::ios::binary);
  // A record size of 0 must stop here: the loop below would never advance, and the remainder at
  // the end would divide by zero.
  if (!file || width == 0 || layout.fields.empty()) return lastread;
  lastread.present = true;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Takes whole records only; a shorter piece at the end is left for stray_bytes. A file of 10
  // bytes with 4-byte records gives two pointers and 2 stray bytes.
  for (size_t at = 0; at + width <= bytes.size(); at += width) {
    const unsigned char* record = bytes.data() + at;
    // The size test has to come first: all_of is true for an empty range, so without it a layout
    // that has no removal mark would show all its records as removed.
    if (layout.removed_size > 0 &&
        std::all_of(record, record + layout.removed_size, [](unsigned char byte) { return byte == 0xFF; })) {
      lastread.pointers.push_back("removed");
      continue;
    }
    std::string shown;
    for (const mb::LastreadLayout::Field& field : layout.fields) {
      if (!shown.empty()) shown += '/';
      shown += std::to_string(little32(record + field.offset, field.width));
    }
    lastread.pointers.push_back(shown);
  }
  lastread.stray_bytes = bytes.size() % width;
  return lastread;
}

// `most` limits the pointers shown, not the count in front: 12 pointers with `most` 10 give "12
// pointers: ", the first ten and " ...". Removed users are counted as well.
std::string pointer_text(const Lastread& lastread, size_t most) {
  if (!lastread.present) return "no lastread file";
  const size_t count = lastread.pointers.size();
  const char* noun = lastread.users ? (count == 1 ? " user" : " users") : (count == 1 ? " pointer" : " pointers");
  std::string text = std::to_string(count) + noun;
  for (size_t i = 0; i < count && i < most; ++i) text += (i == 0 ? ": " : " ") + lastread.pointers[i];
  if (count > most) text += " ...";
  if (lastread.stray_bytes) text += " (and " + std::to_string(lastread.stray_bytes) + " stray bytes)";
  return text;
}

// Walks the messages of an open area, printing a line for each unless `quiet`.
struct Walk {
  // Messages and unreadable ones are counted apart; gaps in the numbering count as neither. The
  // oldest stamp starts at the highest value and the newest at zero, so the first message read
  // sets both. With `messages` at 0 the stamps mean nothing.
  uint32_t messages = 0;
  uint32_t unreadable = 0;
  uint32_t oldest_date = 0xFFFF, oldest_time = 0xFFFF;
  uint32_t newest_date = 0, newest_time = 0;
};

Walk walk_messages(Area& area, Kind kind, bool quiet) {
  Walk walk;
  const uint32_t high = area.high_message();
  // The column heads need at least one number to walk. In an echo folder a high message of 1 is
  // just the 1.msg with the high-water mark, hence the 2.
  if (!quiet && high >= (kind == Kind::echo ? 2u : 1u)) {
    std::printf("  %7s  %-16s  %-22s  %-22s  %s\n", "number", "arrived", "from", "to", "subject");
  }
  // Should `high` be the largest 32-bit number, `number` wraps to 0 after it; the test against 0
  // ends the loop there, as `number <= high` would always hold.
  for (uint32_t number = kind == Kind::echo ? 2 : 1; number != 0 && number <= high; ++number) {
    mb::MessageHandle message = area.message_open(mb::MSG_READ, number);
    if (!message) {
      if (area.last_error() == mb::ERR_NO_MESSAGE) continue;  // a gap
      ++walk.unreadable;
      if (!quiet) std::printf("  %7u  (%s)\n", number, error_text(area.last_error()));
      continue;
    }
    MessageHeader header;
    // Asks for the header alone, with no buffers for text or control data; a negative result means
    // failure. The message is open by now, so this failure path has to close it before going on.
    if (message->message_read(&header, 0, 0, nullptr, 0, nullptr) < 0) {
      ++walk.unreadable;
      if (!quiet) std::printf("  %7u  (%s)\n", number, error_text(area.last_error()));
      message->message_close();
      continue;
    }
    message->message_close();
    ++walk.messages;
    uint16_t date = header.arrival_date(), time = header.arrival_time();
    // The time decides only between equal dates. All messages are compared, as their numbers need
    // not follow the order of arrival.
    if (date < walk.oldest_date || (date == walk.oldest_date && time < walk.oldest_time)) {
      walk.oldest_date = date;
      walk.oldest_time = time;
    }
    if (date > walk.newest_date || (date == walk.newest_date && time >= walk.newest_time)) {
      walk.newest_date = date;
      walk.newest_time = time;
    }
    if (!quiet) {
      // The three fields adjoin in the header: 4 + 36 = 40 and 40 + 36 = 76. From and to are
      // padded or cut to 22 bytes to keep the columns straight; the subject comes last and is
      // shown whole.
      std::printf("  %7u  %s  %-22.22s  %-22.22s  %s\n", number, stamp_text(date, time).c_str(),
                  field(header, 4, 36).c_str(), field(header, 40, 36).c_str(), field(header, 76, 72).c_str());
    }
  }
  return walk;
}

// Lists one area; gives false when it cannot be opened.
bool list_area(Library& library, std::string path, std::optional<Kind> kind, bool summary) {
  // `path` and `kind` are this call's own copies, so what resolve fills in for one path does not
  // carry over to the next.
  if (!resolve(&path, &kind)) {
    std::fprintf(stderr, "zavik-list: %s: no Squish base (%s.sqd), JAM base (%s.jhr) or folder area there\n",
                 path.c_str(), path.c_str(), path.c_str());
    return false;
  }
  AreaHandle area = library.area_open(path, mb::OPEN_EXISTING, area_type(*kind));
  // Without an area there is no last_error to ask, so the reason comes from the library.
  if (!area) {
    std::fprintf(stderr, "zavik-list: %s: can't open the %s: %s\n", path.c_str(), kind_name(*kind),
                 error_text(library.library_error()));
    return false;
  }
  const uint32_t high = area->high_message();
  const uint32_t high_water = area->get_high_water();
  Lastread lastread = read_lastread(path, *kind);
  if (summary) {
    // The counts stand in the same line as the name, so the quiet walk has to run before anything
    // is printed; the full listing prints its head line first and its totals after the walk.
    Walk walk = walk_messages(*area, *kind, true);
    std::string span = walk.messages == 0 ? "no messages"
                                          : stamp_text(uint16_t(walk.oldest_date), uint16_t(walk.oldest_time)) +
                                                " .. " +
                                                stamp_text(uint16_t(walk.newest_date), uint16_t(walk.newest_time));
    std::string unreadable = walk.unreadable ? " (" + std::to_string(walk.unreadable) + " unreadable)" : "";
    std::printf("%s  %s  %u messages%s  %s  high %u  high-water %u  %s\n", path.c_str(), kind_name(*kind),
                walk.messages, unreadable.c_str(), span.c_str(), high, high_water, pointer_text(lastread, 10).c_str());
  } else {
    std::printf("%s (%s): high message %u, high-water %u\n", path.c_str(), kind_name(*kind), high, high_water);
    Walk walk = walk_messages(*area, *kind, false);
    std::printf("  %u messages", walk.messages);
    if (walk.unreadable) std::printf(", %u unreadable", walk.unreadable);
    std::printf("\n  lastread %s: %s\n", lastread.path.c_str(), pointer_text(lastread, SIZE_MAX).c_str());
  }
  area->area_close();
  // Unreadable messages or a missing lastread file do not make the listing a failure; they show in
  // the output but leave the exit code alone.
  return true;
}

// Gives the options, or none after printing why they are wrong (or the help).
std::optional<Options> parse_options(int argc, char** argv, int* exit_code) {
  // `exit_code` is set just on the paths that give no options. Arguments are taken from left to
  // right and the first wrong one ends the parsing, so a --help after it is not reached.
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--summary") {
      options.summary = true;
    } else if (arg == "--type" && i + 1 < argc) {
      // Takes the next argument as the value, whatever it looks like. A --type at the very end
      // fails the bounds test above and is reported as an unknown option.
      std::string_view type = argv[++i];
      if (type == "squish") options.kind = Kind::squish;
      else if (type == "jam") options.kind = Kind::jam;
      else if (type == "msg") options.kind = Kind::msg;
      else if (type == "echo") options.kind = Kind::echo;
      else {
        std::fprintf(stderr, "zavik-list: unknown type %s (squish, jam, msg or echo)\n", argv[i]);
        *exit_code = 2;
        return std::nullopt;
      }
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      *exit_code = 0;
      return std::nullopt;
    } else if (arg.starts_with("--") || arg == "-") {
      std::fprintf(stderr, "zavik-list: unknown option %s\n%s", argv[i], kUsage);
      *exit_code = 2;
      return std::nullopt;
    } else {
      // An argument with a single dash and more, such as "-x", counts as a path; of these only
      // "-h" is an option.
      options.paths.emplace_back(arg);
    }
  }
  if (options.paths.empty()) {
    std::fputs(kUsage, stderr);
    *exit_code = 2;
    return std::nullopt;
  }
  return options;
}

}  // namespace

// Exit codes: 0 when all paths were listed or help was asked for, 1 when the library or a path
// could not be opened, 2 for a wrong command line.
int main(int argc, char** argv) {
  int exit_code = 0;
  std::optional<Options> options = parse_options(argc, argv, &exit_code);
  if (!options) return exit_code;

  Library library;
  if (library.library_open(mb::LibrarySettings{}) != 0) {
    std::fprintf(stderr, "zavik-list: can't initialise the message-base library\n");
    return 1;
  }
  for (const std::string& path : options->paths) {
    // A path that fails does not stop the others, and later successes do not reset the 1.
    if (!list_area(library, path, options->kind, options->summary)) exit_code = 1;
  }
  // Comes after the loop because list_area opens its areas through this library; each one opened
  // there has been closed by then.
  library.library_close();
  return exit_code;
}
