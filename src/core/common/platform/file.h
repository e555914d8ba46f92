// The file-system calls under the back end's file writers, readers and folder checks, one
// source file per platform, and the one owner of an open file descriptor. Failures are
// system error codes (0: none; the <cerrno> values) or the system's text; callers name the
// file in their own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace gd::file {

// Owns an open file descriptor and closes it with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, ignoring how that went.
  void reset();
  // Closes and returns the error code: close() is where a full disk or a quota often shows.
  int close();

 private:
  int fd_ = -1;
};

std::string system_text(int code);

// Default: 0666 less the umask. Private: 0600 whatever the umask.
enum class Mode { Default, Private };

// Creates path for reading and writing, never opening what is there already: none then.
Result<std::optional<UniqueFd>> create_new(const std::filesystem::path& path, Mode mode);
// Opens an existing file for reading without following a symbolic link at its last step.
std::optional<UniqueFd> open_existing_no_follow(const std::filesystem::path& path);

enum class Wait { Yes, No };
// An exclusive advisory lock held until the descriptor is closed; false when another holds
// it and Wait::No.
bool lock(const UniqueFd& file, Wait wait);

// Each returns 0 or the error code.
int write_all(const UniqueFd& file, std::string_view bytes);
// Copies the whole of from (read from its start) into to.
int copy_all(const UniqueFd& from, const UniqueFd& to);
int truncate_to_empty(const UniqueFd& file);
int sync(const UniqueFd& file);
int make_private(const UniqueFd& file);
// Reads at most buffer.size() bytes at offset; 0 at end of file.
Result<std::size_t> read_at(const UniqueFd& file, std::span<char> buffer, std::uint64_t offset);

int rename(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name for an existing file, never replacing an entry at to. EPERM, EOPNOTSUPP or
// ENOSYS: the file system has no hard links.
int link(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the name, whatever it is; nothing happens if it is gone.
void remove(const std::filesystem::path& path);
// A rename is durable only once the folder that holds it is on disk too.
void sync_folder(const std::filesystem::path& folder);
// Creates one folder 0700 whatever the umask; 0 or the error code (EEXIST included).
int make_private_folder(const std::filesystem::path& folder);

// Makes folder 0700 once it is known to be a folder of this user, reached without
// following a symbolic link at its last step, so a link planted in its place cannot make
// us change or trust another folder. A missing folder passes: there is nothing to protect.
Result<void> secure_own_folder(const std::filesystem::path& folder);

}  // namespace gd::file
