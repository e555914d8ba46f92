/*
 * Holds what the folder and ZIP runs share. A process-wide atomic flag marks a download as
 * running: runs set it on start, poll should_stop before each image, and finish_run clears it
 * before sending the totals. The file also builds progress and completion events as ordered JSON,
 * writes console lines for write failures and hook skips, and wraps minizip in ZipWriter.
 * ZipWriter owns the minizip handle through a unique_ptr whose deleter closes the archive, so a
 * writer dropped without finish still closes its file.
 */
#include "download/run_parts.h"

#include <minizip/zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "download/polite.h"

namespace gd::download::detail {
namespace {

namespace fs = std::filesystem;

// Read and written from the run's task and from callers of active/set_active on other threads,
// hence atomic.
std::atomic<bool> g_download_active{false};

// 1980-01-01 00:00:00 as MS-DOS date (high word 0x0021) and time (low word 0).
constexpr uLong kDosEpoch = 0x00210000;
// Central directory "version made by": host 3 (Unix) in the high byte, so that readers
// honour the Unix mode in the external attributes; APPNOTE version 2.0 in the low byte.
constexpr uLong kVersionMadeBy = (3u << 8) | 20u;
// Unix regular file (S_IFREG) with mode 0644, in the high 16 bits (APPNOTE 4.4.15).
constexpr uLong kExternalAttributes = 0100644ul << 16;
// General purpose flag bit 11 (APPNOTE 4.4.4): the entry name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
// Without ZIP64 an entry's sizes are 32-bit fields.
constexpr std::uint64_t kMaxEntrySize = 0xFFFFFFFFull;

std::string zip_error_text(int code) {
  // ZIP_ERRNO means the cause is in errno; when errno is 0, EIO stands in so the message still
  // names a failure.
  if (code == ZIP_ERRNO) return std::error_code(errno ? errno : EIO, std::generic_category()).message();
  if (code == ZIP_PARAMERROR) return "invalid parameter";
  if (code == ZIP_BADZIPFILE) return "bad zip file";
  if (code == ZIP_INTERNALERROR) return "internal error";
  // Codes not listed above show their number, for example "zip error 7".
  return "zip error " + std::to_string(code);
}

}  // namespace

void send_progress(const EmitEvent& emit, std::uint32_t current, std::uint32_t total,
                   const std::string& filename, Status status) {
  nlohmann::ordered_json payload;
  payload["current"] = current;
  payload["total"] = total;
  payload["filename"] = filename;
  // Any status other than Done or Failed is sent as "skipped".
  payload["status"] = status == Status::Done ? "done" : status == Status::Failed ? "failed" : "skipped";
  emit(events::kDownloadProgress, payload);
}

void finish_run(const EmitEvent& emit, const Counters& counters) {
  g_download_active = false;
  nlohmann::ordered_json payload;
  payload["downloaded"] = counters.downloaded;
  payload["failed"] = counters.failed;
  payload["skipped"] = counters.skipped;
  emit(events::kDownloadComplete, payload);
}

void set_active(bool active) { g_download_active = active; }
bool active() { return g_download_active; }

// True both when set_active(false) or finish_run has cleared the flag and when the application has
// begun closing.
bool should_stop() { return !g_download_active || closing(); }

std::function<void(const std::string&)> log_lines(const EmitEvent& emit) {
  // The returned function refers to emit and holds no copy, so it may be called only while emit is
  // alive.
  return [&emit](const std::string& line) { emit(events::kDownloadLog, line); };
}

bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link still counts as present; an
  // unreadable status gives none and is treated as absent.
  const auto type = fs::symlink_status(path, ignored).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

std::string write_failure_reason(const std::string& folder, const std::string& error) {
  std::error_code ignored;
  // A missing folder, or one whose status cannot be read, replaces the system's error text, since
  // that is the likelier cause.
  if (!fs::is_directory(folder, ignored)) return "the folder no longer exists";
  return "cannot write the file: " + error;
}

std::string write_failure_line(std::uint32_t position, std::uint32_t total, const std::string& name,
                               const std::string& folder, const std::string& error) {
  // For position 3 of 10 and name a.jpg: "  [3/10] FAIL: a.jpg (cannot write the file: <error>)".
  return "  [" + std::to_string(position) + "/" + std::to_string(total) + "] FAIL: " + name + " (" +
         write_failure_reason(folder, error) + ")";
}

bool hook_skips(const DownloadOptions& options, std::uint32_t position, std::uint32_t total,
                const std::string& name, const std::string& url, const EmitEvent& emit) {
  if (!options.skip) return false;
  const auto reason = options.skip(position, url);
  // An empty optional from the hook means the image is kept.
  if (!reason) return false;
  emit(events::kDownloadLog, "  [" + std::to_string(position) + "/" + std::to_string(total) +
                                 "] SKIP: " + name + " (" + *reason + ")");
  return true;
}

std::string scratch_bytes(const ScratchFile* data) {
  std::string bytes;
  if (data)
    (void)data->read([&bytes](std::string_view piece) -> Result<void> {
      bytes.append(piece);
      return {};
    });
  return bytes;
}

// Runs when a ZipWriter is destroyed without finish; its return code cannot be reported.
void ZipWriter::Closer::operator()(void* handle) const { zipClose(static_cast<zipFile>(handle), nullptr); }

Result<ZipWriter> ZipWriter::create(const std::string& path) {
  // Cleared so that a failure's message does not carry an errno left over from an earlier call.
  errno = 0;
  zipFile handle = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!handle) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return ZipWriter(handle);
}

Result<void> ZipWriter::add_stored(const std::string& name, const ScratchFile* data) {
  // Readers take names without the flag as code page 437; ASCII names stay as they were.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  // Checked before opening the entry, so an oversized image leaves nothing in the archive.
  if (data && data->size() > kMaxEntrySize)
    return fail("Add zip entry " + name + ": entry larger than 4 GiB");
  zip_fileinfo info{};
  info.dosDate = kDosEpoch;
  info.external_fa = kExternalAttributes;
  errno = 0;
  // Method 0 with level 0 stores bytes as they are; the window, memory and strategy arguments
  // matter only for deflate. The UTF-8 flag is set only for names with a byte at or above 0x80.
  int rc = zipOpenNewFileInZip4_64(handle_.get(), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   /*method=*/0, /*level=*/0, /*raw=*/0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, ascii ? 0 : kUtf8NameFlag,
                                   /*zip64=*/0);
  if (rc != ZIP_OK) return fail("Add zip entry " + name + ": " + zip_error_text(rc));
  Result<void> copied;
  if (data) {
    copied = data->read([&](std::string_view piece) -> Result<void> {
      rc = zipWriteInFileInZip(handle_.get(), piece.data(), static_cast<unsigned>(piece.size()));
      if (rc != ZIP_OK) return fail(zip_error_text(rc));
      return {};
    });
  }
  // The entry is closed even when copying failed, so the archive stays usable for later entries;
  // the copy error is reported in preference to a close error.
  const int close_rc = zipCloseFileInZip(handle_.get());
  if (!copied) return fail("Add zip entry " + name + ": " + copied.error());
  if (close_rc != ZIP_OK) return fail("Add zip entry " + name + ": " + zip_error_text(close_rc));
  return {};
}

Result<void> ZipWriter::finish() {
  errno = 0;
  // The handle is released before zipClose so the Closer cannot close it a second time, even when
  // closing fails.
  const int rc = zipClose(static_cast<zipFile>(handle_.release()), nullptr);
  if (rc != ZIP_OK) return fail(zip_error_text(rc));
  return {};
}

}  // namespace gd::download::detail
