#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace gd::test {

std::string make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gd-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  // A destructor must not throw: what cannot be removed is left to the system's cleaning.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace gd::test
