/*
 * Installs an update package in four steps: write its bytes into a new staging directory beside
 * the installation, extract the ZIP there, check each entry's path, link type and mode, then swap
 * the extracted tree with the installation directory. exchange_paths is tried first, and when it
 * reports Unsupported, swap_by_renames moves the old tree aside and the new one in. StagingDir
 * owns the staging directory and removes it, with everything inside, when install_package returns.
 * The one exception is after keep(), called when the directory holds the only copy of the previous
 * version.
 */
#include "update/install.h"

#include <unzip.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "update/platform/replace.h"

namespace gd::update::detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFailed = "Update installation failed: ";
// These are set explicitly after each creation, so they are the final modes whatever the process
// umask is.
constexpr fs::perms kDirectoryMode = fs::perms(0755);
constexpr fs::perms kExecutableMode = fs::perms(0755);
constexpr fs::perms kFileMode = fs::perms(0644);

struct UnzipCloser {
  void operator()(void* archive) const { unzClose(archive); }
};
using Unzip = std::unique_ptr<void, UnzipCloser>;

// Removes the staging directory however the installation ends.
class StagingDir {
 public:
  explicit StagingDir(fs::path path) : path_(std::move(path)) {}
  ~StagingDir() {
    std::error_code ignored;
    if (!kept_) fs::remove_all(path_, ignored);
  }
  // Not copyable: a second owner would remove the same directory when it was destroyed.
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  const fs::path& path() const { return path_; }
  // For when it holds the only copy of the previous version.
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// Every message gets its prefix here, so callers pass these helpers' errors on unchanged.
Error failed(const std::string& reason) { return fail(kFailed + reason); }

// A hidden sibling of the installation, so that the final swap stays on one file system.
Result<fs::path> make_staging_dir(const fs::path& install_dir) {
  std::random_device random;
  std::error_code error;
  // create_directory returns false without an error when the name already exists, so a collision
  // tries another random name, while a real error stops at once. For /opt/app the candidates look
  // like /opt/.app-update-123456789.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto candidate = install_dir.parent_path() / ("." + install_dir.filename().string() + "-update-" +
                                                        std::to_string(random() % 1000000000u));
    if (fs::create_directory(candidate, error)) return candidate;
    if (error) break;
  }
  return failed("cannot create a staging directory beside " + install_dir.string() + ": " +
                (error ? error.message() : "every candidate name exists"));
}

// The entry's path below the staging root; none when it is absolute or climbs out.
std::optional<fs::path> entry_path(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return std::nullopt;
  fs::path relative;
  std::size_t start = 0;
  // Splits on '/' and drops empty and "." parts: "a/./b//c" gives a/b/c, and "a/../b" is refused.
  // A trailing '/' only adds an empty part, so "d/" gives d.
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= part;
    start = end + 1;
  }
  return relative;
}

Result<std::string> current_entry_name(void* archive, unz_file_info64& info) {
  // The first call only learns the name's length; the second fills a string of exactly that size,
  // so there is no terminating NUL to strip.
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return failed("the package's directory is damaged");
  std::string name(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
    return failed("the package's directory is damaged");
  return name;
}

// Only whether the entry is executable is taken from the archive: a package that asks for
// group- or world-writable files, or set-id bits, does not get them.
fs::perms entry_permissions(const unz_file_info64& info) {
  constexpr unsigned long kMadeByUnix = 3;
  // The upper 16 bits of the external attributes hold the Unix mode, and the high byte of the
  // version holds the host system. For mode 0100755 from a Unix archiver, 0755 & 0111 is non-zero,
  // so the file gets 0755.
  const unsigned long mode = (info.external_fa >> 16) & 0777u;
  const bool executable = (info.version >> 8) == kMadeByUnix && (mode & 0111u) != 0;
  return executable ? kExecutableMode : kFileMode;
}

bool is_link(const unz_file_info64& info) {
  constexpr unsigned long kTypeMask = 0170000;
  constexpr unsigned long kLink = 0120000;
  // A Unix mode of 0120777 masked with 0170000 leaves 0120000, the symbolic-link type.
  return (info.version >> 8) == 3 && ((info.external_fa >> 16) & kTypeMask) == kLink;
}

// Creates dir and its missing parents below root with the one directory mode, whatever the umask.
Result<void> make_directories(const fs::path& root, const fs::path& dir) {
  std::error_code error;
  fs::path path = root;
  // lexically_relative yields only the parts below root, so root itself is never created here.
  // Permissions are set only on directories this call creates, so existing ones keep their mode.
  for (const auto& part : dir.lexically_relative(root)) {
    path /= part;
    if (fs::create_directory(path, error)) fs::permissions(path, kDirectoryMode, error);
    if (error) return failed("cannot create " + path.string() + ": " + error.message());
  }
  return {};
}

Result<void> extract_file(void* archive, const std::string& name, const fs::path& target, fs::perms mode) {
  std::error_code error;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return failed("cannot write " + target.string());
  if (unzOpenCurrentFile(archive) != UNZ_OK)
    return failed("the package entry \"" + name + "\" cannot be read");
  std::array<char, 1 << 16> buffer{};
  // Reads in 64 KiB chunks; a negative count means a read error and is checked after the entry is
  // closed.
  int got = 0;
  while ((got = unzReadCurrentFile(archive, buffer.data(), buffer.size())) > 0) out.write(buffer.data(), got);
  // Closing checks the CRC once the whole entry has been read.
  const int closed = unzCloseCurrentFile(archive);
  if (got < 0 || closed != UNZ_OK) return failed("the package entry \"" + name + "\" is damaged");
  // Buffered write errors can surface only when the stream is flushed, so the stream is checked
  // again after close.
  out.close();
  if (!out) return failed("cannot write " + target.string());
  fs::permissions(target, mode, error);
  if (error) return failed("cannot set the permissions of " + target.string() + ": " + error.message());
  return {};
}

Result<void> extract(const fs::path& package_file, const fs::path& root) {
  // minizip opens archives by path, which is why install_package first writes the package to a
  // file.
  const Unzip archive(unzOpen64(package_file.c_str()));
  if (!archive) return failed("the package is not a ZIP archive");
  std::error_code error;
  fs::create_directory(root, error);
  if (error) return failed("cannot create " + root.string() + ": " + error.message());
  std::size_t files = 0;
  for (int status = unzGoToFirstFile(archive.get()); status != UNZ_END_OF_LIST_OF_FILE;
       status = unzGoToNextFile(archive.get())) {
    if (status != UNZ_OK) return failed("the package's directory is damaged");
    unz_file_info64 info{};
    auto name = current_entry_name(archive.get(), info);
    if (!name) return Error{name.error()};
    const auto relative = entry_path(*name);
    if (!relative)
      return failed("the package entry \"" + *name + "\" points outside the installation directory");
    if (is_link(info))
      return failed("the package entry \"" + *name + "\" is a link, which packages cannot carry");
    const auto target = root / *relative;
    // A name ending in '/' is a directory entry. File entries create their own parent directories,
    // so archives without directory entries still extract.
    if (name->back() == '/') {
      if (auto made = make_directories(root, target); !made) return made;
      continue;
    }
    // A file name made only of "." parts reduces to an empty path, which would name root itself.
    if (relative->empty()) return failed("the package entry \"" + *name + "\" has no file name");
    if (auto made = make_directories(root, target.parent_path()); !made) return made;
    if (auto written = extract_file(archive.get(), *name, target, entry_permissions(info)); !written)
      return written;
    ++files;
  }
  // Only file entries are counted, so an archive holding nothing but directories is refused.
  if (files == 0) return failed("the package holds no files");
  return {};
}

// Without an atomic exchange: move the old version aside, move the new one in, and move
// the old one back if that fails. A crash between the two renames leaves the old version
// in the staging directory.
Result<void> swap_by_renames(const fs::path& install_dir, const fs::path& fresh, StagingDir& staging) {
  // aside lies inside staging, so on success the old version is removed along with the staging
  // directory.
  const auto aside = staging.path() / "old";
  std::error_code error;
  fs::rename(install_dir, aside, error);
  if (error) return failed("cannot move " + install_dir.string() + " aside: " + error.message());
  fs::rename(fresh, install_dir, error);
  if (!error) return {};
  std::error_code restore_error;
  fs::rename(aside, install_dir, restore_error);
  if (!restore_error)
    return failed("cannot move the new version into " + install_dir.string() + ": " + error.message());
  staging.keep();
  return failed("cannot move the new version into " + install_dir.string() + ": " + error.message() +
                "; the previous version is in " + aside.string());
}

}  // namespace

Result<void> install_package(std::string_view package, const fs::path& install_dir_in) {
  std::error_code error;
  // "/opt/app/" normalises to "/opt/app/", which has no file name, so its parent "/opt/app" is
  // used and the staging name is built from "app".
  fs::path install_dir = fs::absolute(install_dir_in, error).lexically_normal();
  if (!install_dir.has_filename()) install_dir = install_dir.parent_path();
  const auto status = fs::status(install_dir, error);
  if (!fs::is_directory(status))
    return failed("the installation directory " + install_dir.string() + " does not exist");

  auto staging_path = make_staging_dir(install_dir);
  if (!staging_path) return Error{staging_path.error()};
  StagingDir staging(*staging_path);

  const auto package_file = staging.path() / "package.zip";
  {
    std::ofstream out(package_file, std::ios::binary | std::ios::trunc);
    out.write(package.data(), static_cast<std::streamsize>(package.size()));
    out.close();
    if (!out) return failed("cannot write " + package_file.string());
  }
  const auto fresh = staging.path() / "new";
  if (auto extracted = extract(package_file, fresh); !extracted) return extracted;
  // Extraction created fresh with the process defaults, so it takes the installation directory's
  // own mode before the swap.
  fs::permissions(fresh, status.permissions(), error);
  if (error) return failed("cannot set the permissions of " + fresh.string() + ": " + error.message());

  auto exchanged = exchange_paths(install_dir, fresh);
  if (!exchanged) return failed(exchanged.error());
  // Any other value counts as done; the staging directory and whatever remains in it are removed
  // on return.
  if (*exchanged == Exchange::Unsupported) return swap_by_renames(install_dir, fresh, staging);
  return {};
}

}  // namespace gd::update::detail
