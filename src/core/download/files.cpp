#include "download/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

namespace gd::download::detail {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes all of bytes and closes the file; close is where a full disk or a quota often
// shows, so its result counts too.
Result<void> write_and_close(File file, std::string_view bytes) {
  errno = 0;
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  const bool flushed = std::fflush(file.get()) == 0;
  int error = errno;
  if (written != bytes.size() || !flushed) return fail(system_text(error ? error : EIO));
  errno = 0;
  if (std::fclose(file.release()) != 0) {
    error = errno;
    return fail(system_text(error ? error : EIO));
  }
  return {};
}

// Opens a fresh, exclusively created file beside target; the name is hidden and unique
// so that an interrupted run leaves nothing that looks like a finished image.
Result<std::pair<File, fs::path>> open_temporary(const fs::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(rng()));
    fs::path temporary = target;
    temporary.replace_filename("." + target.filename().string() + suffix);
    errno = 0;
    File file(std::fopen(temporary.c_str(), "wbx"));
    if (file) return std::pair{std::move(file), std::move(temporary)};
    if (errno != EEXIST) return fail(system_text(errno ? errno : EIO));
  }
  return fail(system_text(EEXIST));
}

Result<void> write_temporary(const fs::path& target, std::string_view bytes, fs::path& temporary) {
  auto opened = open_temporary(target);
  if (!opened) return fail(opened.error());
  temporary = std::move(opened->second);
  auto written = write_and_close(std::move(opened->first), bytes);
  if (!written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return written;
}

}  // namespace

Result<void> create_new_file(const fs::path& target, std::string_view bytes) {
  fs::path temporary;
  if (auto written = write_temporary(target, bytes, temporary); !written) return written;
  // A hard link never replaces an existing entry, so the finished file appears at
  // target whole, or not at all.
  std::error_code link_error;
  fs::create_hard_link(temporary, target, link_error);
  std::error_code ignored;
  fs::remove(temporary, ignored);
  if (!link_error) return {};
  if (link_error != std::errc::operation_not_permitted && link_error != std::errc::operation_not_supported &&
      link_error != std::errc::function_not_supported)
    return fail(link_error.message());

  // File systems without hard links (FAT on removable drives): create target
  // exclusively and write in place; a failed write removes the file it created.
  errno = 0;
  File file(std::fopen(target.c_str(), "wbx"));
  if (!file) return fail(system_text(errno ? errno : EIO));
  auto written = write_and_close(std::move(file), bytes);
  if (!written) fs::remove(target, ignored);
  return written;
}

Result<void> replace_file(const fs::path& target, std::string_view content) {
  fs::path temporary;
  if (auto written = write_temporary(target, content, temporary); !written) return written;
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(error.message());
  }
  return {};
}

}  // namespace gd::download::detail
