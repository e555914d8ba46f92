#include "common/atomic_file.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <utility>

#include "common/platform/file.h"

namespace gd {
namespace {

namespace fs = std::filesystem;
using file::system_text;
using file::UniqueFd;

// Every temporary file is named ".gd-tmp-" and six letters or digits: short, so that any
// name the file system accepts for the target can be saved, and recognisable, so that an
// interrupted run's leftovers can be found again.
constexpr std::string_view kTemporaryPrefix = ".gd-tmp-";
constexpr std::size_t kTemporarySuffix = 6;
// A temporary file younger than this may be a writer's that has not locked it yet.
constexpr auto kLeftoverAge = std::chrono::seconds(5);

struct Temporary {
  UniqueFd fd;
  fs::path path;
};

// Creates a new temporary file beside target and holds a lock on it for as long as it is
// open, which tells remove_leftover_temporaries that it is still being written.
Result<Temporary> create_temporary(const fs::path& target, file::Mode mode) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kTemporarySuffix; ++i) name.push_back(kAlphabet[rng() % kAlphabet.size()]);
    fs::path path = target.parent_path() / name;
    auto created = file::create_new(path, mode);
    if (!created) return Error{created.error()};
    if (!*created) continue;
    file::lock(**created, file::Wait::Yes);
    return Temporary{std::move(**created), std::move(path)};
  }
  return fail(system_text(EEXIST));
}

}  // namespace

Result<void> replace_file(const fs::path& target, std::string_view bytes, Access access) {
  auto temporary =
      create_temporary(target, access == Access::Private ? file::Mode::Private : file::Mode::Default);
  if (!temporary) return Error{temporary.error()};
  const auto abandon = [&](int code) {
    file::remove(temporary->path);
    return fail(system_text(code));
  };
  if (access == Access::Private)
    if (const int error = file::make_private(temporary->fd)) return abandon(error);
  if (const int error = file::write_all(temporary->fd, bytes)) return abandon(error);
  if (const int error = file::sync(temporary->fd)) return abandon(error);
  if (const int error = temporary->fd.close()) return abandon(error);
  if (const int error = file::rename(temporary->path, target)) return abandon(error);
  file::sync_folder(target.parent_path());
  return {};
}

// ---- NewFile -----------------------------------------------------------------------------

struct NewFile::State {
  fs::path target;
  Temporary temporary;

  // Committed or not, the temporary name goes: after commit the file lives on at target.
  ~State() { file::remove(temporary.path); }
};

NewFile::NewFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
NewFile::~NewFile() = default;
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;

Result<NewFile> NewFile::begin(const fs::path& target) {
  auto temporary = create_temporary(target, file::Mode::Default);
  if (!temporary) return Error{temporary.error()};
  auto state = std::make_unique<State>();
  state->target = target;
  state->temporary = std::move(temporary).value();
  return NewFile(std::move(state));
}

Result<void> NewFile::write(std::string_view bytes) {
  if (const int error = file::write_all(state_->temporary.fd, bytes)) return fail(system_text(error));
  return {};
}

Result<void> NewFile::restart() {
  if (const int error = file::truncate_to_empty(state_->temporary.fd)) return fail(system_text(error));
  return {};
}

Result<void> NewFile::commit() {
  const fs::path& target = state_->target;
  // A hard link never replaces an existing entry, so the finished file appears at target
  // whole, or not at all.
  const int link_error = file::link(state_->temporary.path, target);
  if (link_error == 0) {
    if (const int error = state_->temporary.fd.close()) {
      file::remove(target);
      return fail(system_text(error));
    }
    return {};
  }
  if (link_error != EPERM && link_error != EOPNOTSUPP && link_error != ENOSYS)
    return fail(system_text(link_error));

  // File systems without hard links (FAT on removable drives): create target
  // exclusively and copy in place; a failed copy removes the file it created.
  auto out = file::create_new(target, file::Mode::Default);
  if (!out) return Error{out.error()};
  if (!*out) return fail(system_text(EEXIST));
  int error = file::copy_all(state_->temporary.fd, **out);
  if (!error) error = (*out)->close();
  if (error) {
    file::remove(target);
    return fail(system_text(error));
  }
  return {};
}

// ---- ScratchFile ---------------------------------------------------------------------------

struct ScratchFile::State {
  UniqueFd fd;
  std::uint64_t size = 0;
};

ScratchFile::ScratchFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScratchFile::~ScratchFile() = default;
ScratchFile::ScratchFile(ScratchFile&&) noexcept = default;
ScratchFile& ScratchFile::operator=(ScratchFile&&) noexcept = default;

Result<ScratchFile> ScratchFile::create(const fs::path& folder) {
  auto temporary = create_temporary(folder / "scratch", file::Mode::Private);
  if (!temporary) return Error{temporary.error()};
  file::remove(temporary->path);
  auto state = std::make_unique<State>();
  state->fd = std::move(temporary->fd);
  return ScratchFile(std::move(state));
}

std::uint64_t ScratchFile::size() const { return state_->size; }

Result<void> ScratchFile::write(std::string_view bytes) {
  if (const int error = file::write_all(state_->fd, bytes)) return fail(system_text(error));
  state_->size += bytes.size();
  return {};
}

Result<void> ScratchFile::restart() {
  if (const int error = file::truncate_to_empty(state_->fd)) return fail(system_text(error));
  state_->size = 0;
  return {};
}

Result<void> ScratchFile::read(const std::function<Result<void>(std::string_view)>& into) const {
  std::array<char, 1 << 16> buffer;
  for (std::uint64_t offset = 0; offset < state_->size;) {
    const auto n = file::read_at(state_->fd, buffer, offset);
    if (!n) return Error{n.error()};
    if (*n == 0) return fail("the scratch file ended early");
    if (auto taken = into({buffer.data(), *n}); !taken) return taken;
    offset += *n;
  }
  return {};
}

bool is_temporary_file_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporarySuffix || !name.starts_with(kTemporaryPrefix))
    return false;
  for (std::size_t i = kTemporaryPrefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void remove_leftover_temporaries(const fs::path& folder) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code ignored;
    if (!is_temporary_file_name(path.filename().string()) || !it->is_regular_file(ignored)) continue;
    const auto written = it->last_write_time(ignored);
    if (ignored || now - written < kLeftoverAge) continue;
    const auto fd = file::open_existing_no_follow(path);
    // A writer at work holds the lock; a file left by an interrupted run has none.
    if (fd && file::lock(*fd, file::Wait::No)) file::remove(path);
  }
}

Result<void> create_private_folder(const fs::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (const int code = file::make_private_folder(folder)) {
    if (code == EEXIST && fs::is_directory(folder, error)) return {};
    return fail("Cannot create " + folder.string() + ": " + system_text(code));
  }
  return {};
}

}  // namespace gd
