// A temporary folder for one test, removed with everything in it at the end; and a
// guard that runs the test inside a folder and returns to the old one afterwards.
#pragma once

#include <string>

namespace zavik::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class ChangeDir {
 public:
  explicit ChangeDir(const std::string& path);
  ~ChangeDir();
  ChangeDir(const ChangeDir&) = delete;
  ChangeDir& operator=(const ChangeDir&) = delete;

 private:
  std::string old_;
};

// Whole-file helpers for checking what landed on disk.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace zavik::testing
