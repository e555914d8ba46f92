// What the folder and ZIP runs share, one image at a time or several: their counters and
// events, the download_active flag, the sinks their bodies go to and the archive writer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/events.h"
#include "download/commands.h"
#include "download/fetch.h"

namespace gd::download::detail {

struct Counters {
  std::uint32_t downloaded = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
};

enum class Status { Done, Failed, Skipped };

void send_progress(const EmitEvent& emit, std::uint32_t current, std::uint32_t total,
                   const std::string& filename, Status status);

// Clears download_active, then sends the totals: download-complete is a run's last event.
void finish_run(const EmitEvent& emit, const Counters& counters);

void set_active(bool active);
bool active();

// A run stops before its next image once download_active is cleared or the application closes.
bool should_stop();

// A console line of the run, beside its events.
std::function<void(const std::string&)> log_lines(const EmitEvent& emit);

// Whether anything, a dangling link included, is at path.
bool entry_exists(const std::filesystem::path& path);

// Why a file could not be written, in words for the console.
std::string write_failure_reason(const std::string& folder, const std::string& error);

// The console line of a folder download's image whose file could not be written.
std::string write_failure_line(std::uint32_t position, std::uint32_t total, const std::string& name,
                               const std::string& folder, const std::string& error);

// Whether a hook wants this image left out before any request; its reason goes to the console.
bool hook_skips(const DownloadOptions& options, std::uint32_t position, std::uint32_t total,
                const std::string& name, const std::string& url, const EmitEvent& emit);

// What a scratch file holds, for a hook that needs an archive entry's bytes.
std::string scratch_bytes(const ScratchFile* data);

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

// One ZIP archive written entry by entry (PKWARE APPNOTE 6.3): stored entries, 1980-01-01
// times, Unix mode 0644, UTF-8 names flagged, no ZIP64.
class ZipWriter {
 public:
  // Creates or truncates the file at path; the failure text is the system's.
  static Result<ZipWriter> create(const std::string& path);

  // One stored entry holding data (none: empty); entries past 4 GiB need ZIP64, which
  // stays off.
  Result<void> add_stored(const std::string& name, const ScratchFile* data);
  // Writes the central directory and the end record and closes the file.
  Result<void> finish();

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  explicit ZipWriter(void* handle) : handle_(handle) {}
  std::unique_ptr<void, Closer> handle_;
};

// The runs over several connections; connections > 1.
void run_folder_download_concurrently(const std::vector<std::string>& images, const std::string& folder,
                                      const DownloadOptions& options, const EmitEvent& emit);
void run_zip_download_concurrently(const std::vector<std::string>& images, const std::string& zip_path,
                                   const DownloadOptions& options, const EmitEvent& emit);

}  // namespace gd::download::detail
