#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace gd {
namespace {

namespace fs = std::filesystem;

// Every temporary file is named ".gd-tmp-" and six letters or digits: short, so that any
// name the file system accepts for the target can be saved, and recognisable, so that an
// interrupted run's leftovers can be found again.
constexpr std::string_view kTemporaryPrefix = ".gd-tmp-";
constexpr std::size_t kTemporarySuffix = 6;
// A temporary file younger than this may be a writer's that has not locked it yet.
constexpr auto kLeftoverAge = std::chrono::seconds(5);

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // close() is where a full disk or a quota often shows, so its result counts.
  int close() {
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct Temporary {
  Fd fd;
  fs::path path;
};

// Creates a new temporary file beside target and holds a lock on it for as long as it is
// open, which tells remove_leftover_temporaries that it is still being written.
Result<Temporary> create_temporary(const fs::path& target, mode_t mode) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kTemporarySuffix; ++i) name.push_back(kAlphabet[rng() % kAlphabet.size()]);
    fs::path path = target.parent_path() / name;
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(system_text(errno));
    }
    ::flock(fd.get(), LOCK_EX);
    return Temporary{std::move(fd), std::move(path)};
  }
  return fail(system_text(EEXIST));
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Copies the whole of from (read from its start) into to.
int copy_all(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) != 0) return errno;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int error = write_all(to, {buffer.data(), static_cast<std::size_t>(n)})) return error;
  }
}

int empty_file(int fd) {
  if (::ftruncate(fd, 0) != 0) return errno;
  if (::lseek(fd, 0, SEEK_SET) != 0) return errno;
  return 0;
}

// A rename is durable only once the folder that holds it is on disk too.
void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Result<void> replace_file(const fs::path& target, std::string_view bytes, Access access) {
  auto temporary = create_temporary(target, access == Access::Private ? 0600 : 0666);
  if (!temporary) return Error{temporary.error()};
  const auto abandon = [&](int code) {
    ::unlink(temporary->path.c_str());
    return fail(system_text(code));
  };
  if (access == Access::Private && ::fchmod(temporary->fd.get(), 0600) != 0) return abandon(errno);
  if (const int error = write_all(temporary->fd.get(), bytes)) return abandon(error);
  if (::fsync(temporary->fd.get()) != 0) return abandon(errno);
  if (const int error = temporary->fd.close()) return abandon(error);
  if (::rename(temporary->path.c_str(), target.c_str()) != 0) return abandon(errno);
  sync_folder(target.parent_path());
  return {};
}

// ---- NewFile -----------------------------------------------------------------------------

struct NewFile::State {
  fs::path target;
  Temporary temporary;

  // Committed or not, the temporary name goes: after commit the file lives on at target.
  ~State() { ::unlink(temporary.path.c_str()); }
};

NewFile::NewFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
NewFile::~NewFile() = default;
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;

Result<NewFile> NewFile::begin(const fs::path& target) {
  auto temporary = create_temporary(target, 0666);
  if (!temporary) return Error{temporary.error()};
  auto state = std::make_unique<State>();
  state->target = target;
  state->temporary = std::move(temporary).value();
  return NewFile(std::move(state));
}

Result<void> NewFile::write(std::string_view bytes) {
  if (const int error = write_all(state_->temporary.fd.get(), bytes)) return fail(system_text(error));
  return {};
}

Result<void> NewFile::restart() {
  if (const int error = empty_file(state_->temporary.fd.get())) return fail(system_text(error));
  return {};
}

Result<void> NewFile::commit() {
  const fs::path& target = state_->target;
  // A hard link never replaces an existing entry, so the finished file appears at target
  // whole, or not at all.
  if (::link(state_->temporary.path.c_str(), target.c_str()) == 0) {
    if (const int error = state_->temporary.fd.close()) {
      ::unlink(target.c_str());
      return fail(system_text(error));
    }
    return {};
  }
  const int link_error = errno;
  if (link_error != EPERM && link_error != EOPNOTSUPP && link_error != ENOSYS)
    return fail(system_text(link_error));

  // File systems without hard links (FAT on removable drives): create target
  // exclusively and copy in place; a failed copy removes the file it created.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.get() < 0) return fail(system_text(errno));
  int error = copy_all(state_->temporary.fd.get(), out.get());
  if (!error) error = out.close();
  if (error) {
    ::unlink(target.c_str());
    return fail(system_text(error));
  }
  return {};
}

// ---- ScratchFile ---------------------------------------------------------------------------

struct ScratchFile::State {
  Fd fd;
  std::uint64_t size = 0;
};

ScratchFile::ScratchFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScratchFile::~ScratchFile() = default;
ScratchFile::ScratchFile(ScratchFile&&) noexcept = default;
ScratchFile& ScratchFile::operator=(ScratchFile&&) noexcept = default;

Result<ScratchFile> ScratchFile::create(const fs::path& folder) {
  auto temporary = create_temporary(folder / "scratch", 0600);
  if (!temporary) return Error{temporary.error()};
  ::unlink(temporary->path.c_str());
  auto state = std::make_unique<State>();
  state->fd = std::move(temporary->fd);
  return ScratchFile(std::move(state));
}

std::uint64_t ScratchFile::size() const { return state_->size; }

Result<void> ScratchFile::write(std::string_view bytes) {
  if (const int error = write_all(state_->fd.get(), bytes)) return fail(system_text(error));
  state_->size += bytes.size();
  return {};
}

Result<void> ScratchFile::restart() {
  if (const int error = empty_file(state_->fd.get())) return fail(system_text(error));
  state_->size = 0;
  return {};
}

Result<void> ScratchFile::read(const std::function<Result<void>(std::string_view)>& into) const {
  std::array<char, 1 << 16> buffer;
  for (std::uint64_t offset = 0; offset < state_->size;) {
    const ssize_t n = ::pread(state_->fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
    if (n == 0) return fail("the scratch file ended early");
    if (auto taken = into({buffer.data(), static_cast<std::size_t>(n)}); !taken) return taken;
    offset += static_cast<std::uint64_t>(n);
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
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A writer at work holds the lock; a file left by an interrupted run has none.
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  }
}

Result<void> create_private_folder(const fs::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int code = errno;
    if (code == EEXIST && fs::is_directory(folder, error)) return {};
    return fail("Cannot create " + folder.string() + ": " + system_text(code));
  }
  // mkdir's mode passes through the umask.
  if (::chmod(folder.c_str(), 0700) != 0)
    return fail("Cannot create " + folder.string() + ": " + system_text(errno));
  return {};
}

}  // namespace gd
