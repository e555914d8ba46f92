#include <minizip/zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "common/atomic_file.h"
#include "download/commands.h"
#include "download/fetch.h"
#include "download/naming.h"
#include "download/polite.h"

namespace gd::download {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_download_active{false};

struct Counters {
  std::uint32_t downloaded = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
};

enum class Status { Done, Failed, Skipped };

void send_progress(const EmitEvent& emit, std::uint32_t current, std::uint32_t total,
                   const std::string& filename, Status status) {
  nlohmann::ordered_json payload;
  payload["current"] = current;
  payload["total"] = total;
  payload["filename"] = filename;
  payload["status"] = status == Status::Done ? "done" : status == Status::Failed ? "failed" : "skipped";
  emit(events::kDownloadProgress, payload);
}

// Clears download_active, then sends the totals: download-complete is a run's last event.
void finish_run(const EmitEvent& emit, const Counters& counters) {
  g_download_active = false;
  nlohmann::ordered_json payload;
  payload["downloaded"] = counters.downloaded;
  payload["failed"] = counters.failed;
  payload["skipped"] = counters.skipped;
  emit(events::kDownloadComplete, payload);
}

// A body sink whose file is made on the first piece, so that a fetch failing before its
// body leaves no file behind: the new file of a folder download, or the scratch file an
// archive entry is copied from once its body has arrived whole (an entry cannot be taken
// back).
template <class File>
class FileSink : public BodySink {
 public:
  explicit FileSink(std::function<Result<File>()> make) : make_(std::move(make)) {}

  Result<void> restart() override { return file_ ? file_->restart() : Result<void>{}; }

  Result<void> write(std::string_view piece) override {
    auto file = opened();
    if (!file) return Error{file.error()};
    return (*file)->write(piece);
  }

  // Commits the new file, made now when the body was empty (folder downloads only).
  Result<void> commit() {
    auto file = opened();
    if (!file) return Error{file.error()};
    return (*file)->commit();
  }

  // The file the pieces went to; none when no piece has come.
  const File* written() const { return file_ ? &*file_ : nullptr; }

 private:
  Result<File*> opened() {
    if (!file_) {
      auto made = make_();
      if (!made) return Error{made.error()};
      file_.emplace(std::move(made).value());
    }
    return &*file_;
  }

  std::function<Result<File>()> make_;
  std::optional<File> file_;
};

// A console line of the run, beside its events.
detail::LogLine log_lines(const EmitEvent& emit) {
  return [&emit](const std::string& line) { emit(events::kDownloadLog, line); };
}

bool should_stop() { return !g_download_active || detail::closing(); }

// Between two requests of a run, not before its first; a skipped image makes none.
void pause_between(std::chrono::milliseconds pause, bool& requested_before) {
  if (requested_before && pause.count() > 0) detail::wait_for(pause);
  requested_before = false;
}

bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  const auto type = fs::symlink_status(path, ignored).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Why a file could not be written, in words for the console.
std::string write_failure_reason(const std::string& folder, const std::string& error) {
  std::error_code ignored;
  if (!fs::is_directory(folder, ignored)) return "the folder no longer exists";
  return "cannot write the file: " + error;
}

// An image the user already has, by the already_have hook: skipped, with the reason logged.
bool skipped_as_had(const DownloadOptions& options, const std::string& url, std::uint32_t position,
                    std::uint32_t total, const std::string& name, Counters& counters, const EmitEvent& emit) {
  if (!options.already_have) return false;
  const auto reason = options.already_have(url);
  if (!reason) return false;
  ++counters.skipped;
  emit(events::kDownloadLog, "  [" + std::to_string(position) + "/" + std::to_string(total) +
                                 "] SKIP: " + name + " (" + *reason + ")");
  send_progress(emit, position, total, name, Status::Skipped);
  return true;
}

void run_folder_download(const std::vector<std::string>& images, const std::string& folder,
                         const DownloadOptions& options, const EmitEvent& emit) {
  Counters counters;
  const auto total = static_cast<std::uint32_t>(images.size());
  auto client = DownloadClient::create();
  if (!client) {
    emit(events::kDownloadError, client.error());
    finish_run(emit, counters);
    return;
  }
  const auto log = log_lines(emit);
  FileNamer namer(options.names, local_day());
  const std::function<bool(const std::string&)> on_disk = [&folder](const std::string& name) {
    return entry_exists(fs::path(folder) / name);
  };
  bool requested_before = false;
  bool swept = false;
  for (std::uint32_t index = 0; index < total; ++index) {
    pause_between(options.pause, requested_before);
    if (should_stop()) break;
    const std::uint32_t position = index + 1;
    const std::string name = options.if_exists == IfExists::KeepBoth
                                 ? namer.next(images[index], position, on_disk)
                                 : namer.next(images[index], position);
    const fs::path target = fs::path(folder) / name;

    if (options.if_exists == IfExists::Skip && entry_exists(target)) {
      ++counters.skipped;
      send_progress(emit, position, total, name, Status::Skipped);
      continue;
    }
    if (skipped_as_had(options, images[index], position, total, name, counters, emit)) continue;

    // What an interrupted run left here goes before this run writes its first file.
    if (!swept) {
      remove_leftover_temporaries(folder);
      swept = true;
    }
    requested_before = true;
    const auto write_failed = [&](const std::string& error) {
      ++counters.failed;
      // No download-progress here, as always; the console still learns why.
      log("  [" + std::to_string(position) + "/" + std::to_string(total) + "] FAIL: " + name + " (" +
          write_failure_reason(folder, error) + ")");
    };
    FileSink<NewFile> file([&] { return NewFile::begin(target); });
    if (const auto error =
            detail::fetch_politely(*client, images[index], ContentTypeCheck::RequireImage, file, log)) {
      if (error->kind == FetchFailure::Write) {
        write_failed(error->detail);
        continue;
      }
      ++counters.failed;
      // A body that broke off after its head gets no event, only the count.
      if (error->kind != FetchFailure::Body) send_progress(emit, position, total, name, Status::Failed);
      continue;
    }
    if (auto written = file.commit(); !written) {
      write_failed(written.error());
      continue;
    }
    ++counters.downloaded;
    if (options.saved) options.saved(images[index], target.string(), std::string(), std::string());
    send_progress(emit, position, total, name, Status::Done);
  }
  finish_run(emit, counters);
}

// ---- ZIP archive writing (PKWARE APPNOTE 6.3) -----------------------------------------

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
  if (code == ZIP_ERRNO) return std::error_code(errno ? errno : EIO, std::generic_category()).message();
  if (code == ZIP_PARAMERROR) return "invalid parameter";
  if (code == ZIP_BADZIPFILE) return "bad zip file";
  if (code == ZIP_INTERNALERROR) return "internal error";
  return "zip error " + std::to_string(code);
}

struct ZipCloser {
  void operator()(void* handle) const { zipClose(static_cast<zipFile>(handle), nullptr); }
};

class ZipWriter {
 public:
  // Creates or truncates the file at path; the failure text is the system's.
  static Result<ZipWriter> create(const std::string& path) {
    errno = 0;
    zipFile handle = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!handle) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    return ZipWriter(handle);
  }

  // One stored entry holding data (none: empty); entries past 4 GiB need ZIP64, which
  // stays off.
  Result<void> add_stored(const std::string& name, const ScratchFile* data) {
    // Readers take names without the flag as code page 437; ASCII names stay as they were.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    if (data && data->size() > kMaxEntrySize)
      return fail("Add zip entry " + name + ": entry larger than 4 GiB");
    zip_fileinfo info{};
    info.dosDate = kDosEpoch;
    info.external_fa = kExternalAttributes;
    errno = 0;
    int rc =
        zipOpenNewFileInZip4_64(handle_.get(), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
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
    const int close_rc = zipCloseFileInZip(handle_.get());
    if (!copied) return fail("Add zip entry " + name + ": " + copied.error());
    if (close_rc != ZIP_OK) return fail("Add zip entry " + name + ": " + zip_error_text(close_rc));
    return {};
  }

  // Writes the central directory and the end record and closes the file.
  Result<void> finish() {
    errno = 0;
    const int rc = zipClose(static_cast<zipFile>(handle_.release()), nullptr);
    if (rc != ZIP_OK) return fail(zip_error_text(rc));
    return {};
  }

 private:
  explicit ZipWriter(zipFile handle) : handle_(handle) {}
  std::unique_ptr<void, ZipCloser> handle_;
};

std::string scratch_bytes(const ScratchFile* data) {
  std::string bytes;
  if (data)
    (void)data->read([&bytes](std::string_view piece) -> Result<void> {
      bytes.append(piece);
      return {};
    });
  return bytes;
}

void run_zip_download(const std::vector<std::string>& images, const std::string& zip_path,
                      const DownloadOptions& options, const EmitEvent& emit) {
  Counters counters;
  auto client = DownloadClient::create();
  if (!client) {
    emit(events::kDownloadError, client.error());
    finish_run(emit, counters);
    return;
  }
  auto writer = ZipWriter::create(zip_path);
  if (!writer) {
    emit(events::kDownloadError, "Cannot create zip: " + writer.error());
    g_download_active = false;
    return;
  }
  const auto total = static_cast<std::uint32_t>(images.size());
  const auto log = log_lines(emit);
  FileNamer namer(options.names, local_day());
  // One scratch file serves the whole run, emptied before each image.
  FileSink<ScratchFile> scratch(
      [folder = fs::path(zip_path).parent_path()] { return ScratchFile::create(folder); });
  bool requested_before = false;
  for (std::uint32_t index = 0; index < total; ++index) {
    pause_between(options.pause, requested_before);
    if (should_stop()) break;
    const std::uint32_t position = index + 1;
    const std::string name = namer.next(images[index], position);
    if (skipped_as_had(options, images[index], position, total, name, counters, emit)) continue;
    requested_before = true;
    if (detail::fetch_politely(*client, images[index], ContentTypeCheck::Skip, scratch, log)) {
      ++counters.failed;
      send_progress(emit, position, total, name, Status::Failed);
      continue;
    }
    if (!writer->add_stored(name, scratch.written())) {
      ++counters.failed;
      continue;
    }
    ++counters.downloaded;
    if (options.saved) options.saved(images[index], zip_path, name, scratch_bytes(scratch.written()));
    send_progress(emit, position, total, name, Status::Done);
  }
  if (auto finished = writer->finish(); !finished)
    emit(events::kDownloadError, "Finalize zip: " + finished.error());
  finish_run(emit, counters);
}

// A run's one catch-all: whatever escapes still clears the flag and ends the run with
// its download-complete, so the page never waits for a run that is gone.
template <class Run>
std::function<void()> guarded(Run run, EmitEvent emit) {
  return [run = std::move(run), emit = std::move(emit)]() mutable {
    try {
      run(emit);
    } catch (...) {
      finish_run(emit, Counters{});
    }
  };
}

}  // namespace

std::function<void()> start_folder_download(std::vector<std::string> images, std::string folder,
                                            EmitEvent emit, DownloadOptions options) {
  g_download_active = true;
  return guarded([images = std::move(images), folder = std::move(folder), options = std::move(options)](
                     const EmitEvent& send) { run_folder_download(images, folder, options, send); },
                 std::move(emit));
}

std::function<void()> start_zip_download(std::vector<std::string> images, std::string zip_path,
                                         EmitEvent emit, DownloadOptions options) {
  g_download_active = true;
  return guarded([images = std::move(images), zip_path = std::move(zip_path), options = std::move(options)](
                     const EmitEvent& send) { run_zip_download(images, zip_path, options, send); },
                 std::move(emit));
}

bool download_active() { return g_download_active; }

void close_downloads() { detail::begin_closing(); }

Result<IfExists> parse_if_exists(std::string_view text) {
  if (text == "skip") return IfExists::Skip;
  if (text == "keep_both") return IfExists::KeepBoth;
  return fail("expected \"skip\" or \"keep_both\"");
}

}  // namespace gd::download
