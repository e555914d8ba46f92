// Platforms without a port open no file: every call fails cleanly, with ENOSYS where a code
// is returned.
#include <cerrno>

#include "common/platform/file.h"

namespace gd::file {
namespace {

// The text of each failure returned as a Result, and what system_text gives for ENOSYS.
const std::string kUnsupported = "not supported on this platform";

}  // namespace

// No descriptor is ever opened on this platform, so nothing is closed and close() reports success.
void UniqueFd::reset() { fd_ = -1; }
int UniqueFd::close() {
  reset();
  return 0;
}
// Other codes get a numbered text: 13 gives "error 13".
std::string system_text(int code) { return code == ENOSYS ? kUnsupported : "error " + std::to_string(code); }
Result<std::optional<UniqueFd>> create_new(const std::filesystem::path&, Mode) { return fail(kUnsupported); }
std::optional<UniqueFd> open_existing_no_follow(const std::filesystem::path&) { return std::nullopt; }
// Reported the same as a lock held by another, so a Wait::Yes caller also gets false.
bool lock(const UniqueFd&, Wait) { return false; }
int write_all(const UniqueFd&, std::string_view) { return ENOSYS; }
int copy_all(const UniqueFd&, const UniqueFd&) { return ENOSYS; }
int truncate_to_empty(const UniqueFd&) { return ENOSYS; }
int sync(const UniqueFd&) { return ENOSYS; }
int make_private(const UniqueFd&) { return ENOSYS; }
Result<std::size_t> read_at(const UniqueFd&, std::span<char>, std::uint64_t) { return fail(kUnsupported); }
int rename(const std::filesystem::path&, const std::filesystem::path&) { return ENOSYS; }
int link(const std::filesystem::path&, const std::filesystem::path&) { return ENOSYS; }
// Both do nothing, in line with remove's rule that a name already gone is not an error.
void remove(const std::filesystem::path&) {}
void sync_folder(const std::filesystem::path&) {}
int make_private_folder(const std::filesystem::path&) { return ENOSYS; }
Result<void> secure_own_folder(const std::filesystem::path&) { return fail(kUnsupported); }

}  // namespace gd::file
