// One scratch folder for the whole process, for fuzz targets that write their input to
// files: in memory under /dev/shm where the system has it, else under /tmp. It is made
// on first use and removed with everything in it when the process exits normally.
//
//   const std::string& folder = scratch_folder();
#pragma once

#include <string>

namespace zavik::testing {

const std::string& scratch_folder();

}  // namespace zavik::testing
