// The names of the four files of a JAM base at path P: P.jhr (headers), P.jdt (texts),
// P.jdx (index) and P.jlr (lastread records).
#pragma once

#include <string>

namespace zavik::msgbase {

struct JamPaths {
  std::string header;
  std::string text;
  std::string index;
  std::string lastread;
};

JamPaths jam_paths(const std::string& path);

}  // namespace zavik::msgbase
