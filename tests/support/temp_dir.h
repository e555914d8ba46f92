// Fresh empty folders under the system's temporary folder, for tests that write files.
#pragma once

#include <filesystem>
#include <string>

namespace gd::test {

// A fresh empty directory; the caller removes it, or leaves it to the system's cleaning.
std::string make_temp_dir();

// A fresh empty directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace gd::test
