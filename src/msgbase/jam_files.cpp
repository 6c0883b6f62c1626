// The file names of a JAM base.
#include "msgbase/jam_files.h"

namespace zavik::msgbase {

JamPaths jam_paths(const std::string& path) {
  return JamPaths{path + ".jhr", path + ".jdt", path + ".jdx", path + ".jlr"};
}

}  // namespace zavik::msgbase
