// Splits a base path as the tosser configuration writes it, accepting both "\" and "/"
// as folder separators.
#include "arealist/base_path.h"

namespace zavik::arealist {

std::string BasePathParts::directory() const { return std::string(drive) + std::string(folder); }

std::string BasePathParts::base_name() const { return std::string(name) + std::string(extension); }

BasePathParts split_base_path(std::string_view path) {
  BasePathParts parts;
  if (path.size() >= 2 && path[0] != ':' && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    parts.folder = path.substr(0, separator + 1);
    path.remove_prefix(separator + 1);
  }
  // A leading "." (as in ".hidden") starts the name, not an extension.
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    parts.name = path;
  } else {
    parts.name = path.substr(0, dot);
    parts.extension = path.substr(dot);
  }
  return parts;
}

}  // namespace zavik::arealist
