// The base that a path on the command line names, as the programs take paths: "P", or
// "P" with any of its kind's extensions in either case ("P.sqd", "P.SQI", "P.jhr" ...),
// for a Squish or JAM base; a folder for a folder area.
#pragma once

#include <cstdint>
#include <string>

namespace zavik::msgbase {

// Looks for the base at `*path`. With `*area_type` 0 the kind is guessed from what exists
// (a Squish base, then a JAM base, then a folder); otherwise only that kind is looked
// for, and a folder type is taken as given. On success `*path` is the base's path
// without an extension and `*area_type` its kind; false when no such base is there.
bool find_base_at(std::string* path, uint16_t* area_type);

}  // namespace zavik::msgbase
