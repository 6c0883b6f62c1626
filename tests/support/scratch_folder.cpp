// The process's scratch folder.
#include "support/scratch_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zavik::testing {

namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/zavik-fuzz-XXXXXX");
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

const std::string& scratch_folder() {
  // Built on the first call; the returned reference stays valid until static destruction.
  static ScratchFolder folder;
  return folder.path();
}

}  // namespace zavik::testing
