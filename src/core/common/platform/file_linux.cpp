/*
 * Implements the file layer on Linux with POSIX calls. Each int-returning function gives 0 or the
 * errno of the call that failed. The read, write and pread loops retry only EINTR. Every
 * descriptor is opened with O_CLOEXEC and held in a UniqueFd, so it closes when its owner goes out
 * of scope.
 */
#include "common/platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace gd::file {

void UniqueFd::reset() {
  // The result of close is ignored here; a caller that needs it uses close() instead.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// release() clears fd_ before the call, so the destructor never closes the descriptor again. On an
// empty object, ::close(-1) fails and its errno is returned.
int UniqueFd::close() { return ::close(release()) == 0 ? 0 : errno; }

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

Result<std::optional<UniqueFd>> create_new(const std::filesystem::path& path, Mode mode) {
  UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode == Mode::Private ? 0600 : 0666));
  if (fd.valid()) return std::optional<UniqueFd>(std::move(fd));
  // An existing entry is not an error: the caller gets an empty optional. Any other failure
  // becomes the system text.
  if (errno == EEXIST) return std::optional<UniqueFd>();
  return fail(system_text(errno));
}

std::optional<UniqueFd> open_existing_no_follow(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return fd;
}

bool lock(const UniqueFd& file, Wait wait) {
  // With Wait::No, LOCK_NB makes a lock held elsewhere fail at once instead of blocking. Any other
  // failure also gives false.
  return ::flock(file.get(), wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB) == 0;
}

int write_all(const UniqueFd& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write is resumed where it stopped until every byte is written.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int copy_all(const UniqueFd& from, const UniqueFd& to) {
  // Rewinds from so the copy starts at byte 0 whatever its offset; to is written at its own
  // current offset.
  if (::lseek(from.get(), 0, SEEK_SET) != 0) return errno;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int error = write_all(to, {buffer.data(), static_cast<std::size_t>(n)})) return error;
  }
}

int truncate_to_empty(const UniqueFd& file) {
  if (::ftruncate(file.get(), 0) != 0) return errno;
  // ftruncate leaves the offset unchanged. Rewinding makes the next write start at 0 instead of
  // leaving a hole before it.
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return errno;
  return 0;
}

int sync(const UniqueFd& file) { return ::fsync(file.get()) == 0 ? 0 : errno; }

int make_private(const UniqueFd& file) { return ::fchmod(file.get(), 0600) == 0 ? 0 : errno; }

Result<std::size_t> read_at(const UniqueFd& file, std::span<char> buffer, std::uint64_t offset) {
  for (;;) {
    // pread leaves the descriptor's offset unchanged, so reads at given offsets do not disturb
    // sequential use.
    const ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_text(errno));
  }
}

int rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int link(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

void sync_folder(const std::filesystem::path& folder) {
  // An empty path means the folder of a bare file name, the current one. Failure to open or sync
  // is ignored.
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

int make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return errno;
  // mkdir's mode passes through the umask.
  return ::chmod(folder.c_str(), 0700) == 0 ? 0 : errno;
}

Result<void> secure_own_folder(const std::filesystem::path& folder) {
  // O_NOFOLLOW refuses a link at the last step and O_DIRECTORY anything but a folder; Linux
  // tells both with ENOTDIR (or ELOOP), so what is there is looked at to say which.
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) {
    const int code = errno;
    if (code == ENOENT) return {};
    // Only ENOTDIR and ELOOP need telling apart. lstat, which does not follow the last link,
    // decides whether it was a link or something that is not a folder.
    if (code != ENOTDIR && code != ELOOP) return fail(system_text(code));
    struct stat place {};
    if (::lstat(folder.c_str(), &place) == 0 && S_ISLNK(place.st_mode)) return fail("it is a symbolic link");
    return fail("it is not a folder");
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return fail(system_text(errno));
  // Checked through the opened descriptor, so the owner tested is the same folder that fchmod then
  // changes.
  if (info.st_uid != ::geteuid()) return fail("it belongs to another user");
  if (::fchmod(opened.get(), 0700) != 0) return fail(system_text(errno));
  return {};
}

}  // namespace gd::file
