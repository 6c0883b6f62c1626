// A mail directory of many small areas of all three kinds for whole runs over long area
// lists: each area written byte by byte by the fixture builders (never by the library under
// test), with what a run packed with 10 days on 15.6.1994 (cutoff 5.6.1994) must show for
// it. Message k of an area (counted from 1) arrived before the cutoff when k % 3 == 1,
// unless the area keeps everything; every message from the second on replies to the one
// before it, and each area has a lastread file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zavik::testing {

struct ManyArea {
  enum Kind { squish, jam, folder };
  Kind kind = squish;
  std::string directory;  // as the list spells it, with its slash: "echo/", "./echo/"
  std::string name;       // the base's name, or the folder's
  unsigned messages = 5;
  uint32_t jam_base_number = 1;
  bool keeps_all = false;   // nothing older than the cutoff
  bool missing = false;     // listed, never written: passed over
  bool damaged = false;     // a Squish base whose header size is wrong
  size_t big_text = 0;      // when not 0, the last message (a survivor) has this much text

  // "10 Squish echo/ name", "10 JAM jam/ name", "10 *.MSG echo/ name/".
  std::string list_line(unsigned days = 10) const;
  // As the console shows it: "echo/name", "echo/name/".
  std::string path() const;
  unsigned kept() const;
  unsigned killed() const { return messages - kept(); }
  // The console line of its pass with the progress counter, and its log line.
  std::string console_line() const;
  std::string log_line() const;

  // Writes the area's files below `root`.
  void write(const std::string& root) const;
  // The area's own files below `root` with their bytes (a base's P.* files beside it, a
  // folder's files), by path relative to `root`.
  std::map<std::string, std::string> own_files(const std::string& root) const;
};

// `count` areas, most of them in echo/ (Squish, JAM and folder areas taking turns), every
// seventh in jam/, msg/ or far/, with message counts from 3 to 16 and some that keep
// everything.
std::vector<ManyArea> many_areas(unsigned count);

// The list file's text for these areas (the zone line first).
std::string many_areas_list(const std::vector<ManyArea>& areas);

// Every file name below `root` that is a packed copy or journal (tempbase*, lastread.tmp).
std::vector<std::string> leftovers_below(const std::string& root);

}  // namespace zavik::testing
