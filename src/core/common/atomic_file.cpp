#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace gd {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("Cannot write " + target.string() + ": " + errno_text(errno));
  const std::string temp(name.data());

  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("Cannot write " + target.string() + ": " + errno_text(code));
  };
  // mkostemp creates the file 0600; the files we keep are ordinary user files.
  if (::fchmod(fd, 0644) != 0) return abandon(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail("Cannot write " + target.string() + ": " + errno_text(code));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail("Cannot write " + target.string() + ": " + errno_text(code));
  }
  return {};
}

}  // namespace gd
