// The first stage of reading a husky configuration: its files and their lines, before
// any statement is looked at. Comments are cut, include files are read in place, the
// conditionals decide which lines count, "set" defines variables and every other line
// has its variables replaced. A line that holds a backquoted command is reported and
// passed over, never run.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "arealist/area_list.h"
#include "platform/text_out.h"

namespace zavik::arealist {

// One statement line as the configuration means it: comment cut, variables replaced.
struct ConfigLine {
  std::shared_ptr<const std::string> file;  // the file as it was named (main file or include)
  size_t number = 0;                        // line number in that file, from 1
  std::string text;
};

// The position of a line in messages: " FILE: line N: ".
std::string line_place(const ConfigLine& line);

// Reads `main_path` and its includes into `lines`, in the order the statements take
// effect. Backquoted commands are reported on `console`. `fatal` with a line that names
// the file and the line number for a configuration error.
ListResult read_config_lines(const std::string& main_path, platform::TextOut& console,
                             std::vector<ConfigLine>* lines);

}  // namespace zavik::arealist
