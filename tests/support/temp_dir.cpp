/*
 * Setup and the whole-file helpers throw on failure, while the destructors discard the error codes
 * they collect. Declare a ChangeDir after the TempDir it enters, so that it leaves the folder
 * before removal.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace zavik::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zavik-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make files read-only; give the owner write access back so they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting permissions follows symlinks, so without this test a link could change a file
    // outside the folder.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

// The working folder belongs to the whole process, so relative paths in other threads shift too.
ChangeDir::ChangeDir(const std::string& path) : old_(fs::current_path().string()) {
  fs::current_path(path);
}

ChangeDir::~ChangeDir() {
  std::error_code ignored;
  fs::current_path(old_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream-buffer iterators keep whitespace and zero bytes; an empty file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("short write " + path);
}

}  // namespace zavik::testing
