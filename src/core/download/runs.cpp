/*
 * Starts folder and ZIP downloads. A start call marks the download active, then returns a task
 * that picks the concurrent or sequential run by connection count and wraps it so that an
 * exception still ends with download-complete. A sequential run walks the images in order. For
 * each one it pauses, checks for a stop, names the image and may skip it. Otherwise it fetches the
 * image politely into a FileSink, then commits the file or adds a ZIP entry. Each outcome is
 * counted, and a progress event is usually sent.
 */
#include <cstdint>
#include <filesystem>
#include <functional>

#include "download/commands.h"
#include "download/fetch.h"
#include "download/naming.h"
#include "download/polite.h"
#include "download/run_parts.h"

namespace gd::download {
namespace {

namespace fs = std::filesystem;
using detail::Counters;
using detail::FileSink;
using detail::finish_run;
using detail::send_progress;
using detail::Status;

// Between two requests of a run, not before its first; a skipped image makes none.
void pause_between(std::chrono::milliseconds pause, bool& requested_before) {
  // Trace: image 1 is fetched, so the flag turns true; before image 2 the run waits and clears it;
  // image 2 is skipped, so before image 3 there is no wait. The wait's result is ignored because
  // should_stop checks closing next.
  if (requested_before && pause.count() > 0) detail::wait_for(pause);
  requested_before = false;
}

void run_folder_download(const std::vector<std::string>& images, const std::string& folder,
                         const DownloadOptions& options, const EmitEvent& emit) {
  Counters counters;
  const auto total = static_cast<std::uint32_t>(images.size());
  auto client = DownloadClient::create();
  // Without a client no image can be fetched: the error is sent, then finish_run sends zero totals
  // so the page still gets download-complete.
  if (!client) {
    emit(events::kDownloadError, client.error());
    finish_run(emit, counters);
    return;
  }
  const auto log = detail::log_lines(emit);
  FileNamer namer(options.names, local_day());
  // Used only in KeepBoth mode, so the namer can steer around names already present in the folder.
  const std::function<bool(const std::string&)> on_disk = [&folder](const std::string& name) {
    return detail::entry_exists(fs::path(folder) / name);
  };
  bool requested_before = false;
  bool swept = false;
  for (std::uint32_t index = 0; index < total; ++index) {
    pause_between(options.pause, requested_before);
    // Checked after the pause, so a stop or close during the wait starts no further image.
    if (detail::should_stop()) break;
    const std::uint32_t position = index + 1;
    // In Skip mode the name ignores the disk, so an existing file keeps its name and is caught by
    // the check below.
    const std::string name = options.if_exists == IfExists::KeepBoth
                                 ? namer.next(images[index], position, on_disk)
                                 : namer.next(images[index], position);
    const fs::path target = fs::path(folder) / name;

    // The existence check comes first, so the hook is not consulted for an image that is already
    // on disk.
    if ((options.if_exists == IfExists::Skip && detail::entry_exists(target)) ||
        detail::hook_skips(options, position, total, name, images[index], emit)) {
      ++counters.skipped;
      send_progress(emit, position, total, name, Status::Skipped);
      continue;
    }

    // What an interrupted run left here goes before this run writes its first file.
    if (!swept) {
      // The sweep waits for the first image that is actually fetched, so a run that skips
      // everything leaves the folder untouched.
      remove_leftover_temporaries(folder);
      swept = true;
    }
    requested_before = true;
    const auto write_failed = [&](const std::string& error) {
      ++counters.failed;
      // No download-progress here, as always; the console still learns why.
      log(detail::write_failure_line(position, total, name, folder, error));
    };
    // NewFile::begin runs only when the first piece arrives or at commit.
    FileSink<NewFile> file([&] { return NewFile::begin(target); });
    if (const auto fetched =
            detail::fetch_politely(*client, images[index], ContentTypeCheck::RequireImage, file, log);
        !fetched) {
      // A write failure is counted and logged without a progress event; other failures are
      // counted, and all but a broken-off body also send Failed.
      if (fetched.error().kind == FetchFailure::Write) {
        write_failed(fetched.error().detail);
        continue;
      }
      ++counters.failed;
      // A body that broke off after its head gets no event, only the count.
      if (fetched.error().kind != FetchFailure::Body)
        send_progress(emit, position, total, name, Status::Failed);
      continue;
    }
    // Commit creates the file here when the body was empty.
    if (auto written = file.commit(); !written) {
      write_failed(written.error());
      continue;
    }
    ++counters.downloaded;
    // The hook gets the saved path and no bytes.
    if (options.saved) options.saved(SavedImage{position, images[index], target.string(), {}});
    send_progress(emit, position, total, name, Status::Done);
  }
  finish_run(emit, counters);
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
  // The archive is created only once a client exists, so a client failure leaves no file behind.
  auto writer = detail::ZipWriter::create(zip_path);
  if (!writer) {
    emit(events::kDownloadError, "Cannot create zip: " + writer.error());
    detail::set_active(false);
    return;
  }
  const auto total = static_cast<std::uint32_t>(images.size());
  const auto log = detail::log_lines(emit);
  FileNamer namer(options.names, local_day());
  // One scratch file serves the whole run, emptied before each image.
  FileSink<ScratchFile> scratch(
      [folder = fs::path(zip_path).parent_path()] { return ScratchFile::create(folder); });
  bool requested_before = false;
  for (std::uint32_t index = 0; index < total; ++index) {
    pause_between(options.pause, requested_before);
    if (detail::should_stop()) break;
    const std::uint32_t position = index + 1;
    // ZIP runs have no if_exists handling; names come from the namer alone.
    const std::string name = namer.next(images[index], position);
    if (detail::hook_skips(options, position, total, name, images[index], emit)) {
      ++counters.skipped;
      send_progress(emit, position, total, name, Status::Skipped);
      continue;
    }
    requested_before = true;
    // Content type goes unchecked here, and every kind of fetch failure sends Failed.
    if (!detail::fetch_politely(*client, images[index], ContentTypeCheck::Skip, scratch, log)) {
      ++counters.failed;
      send_progress(emit, position, total, name, Status::Failed);
      continue;
    }
    // With an empty body, written() is null and the entry is empty; a failed entry is counted
    // without a progress event.
    if (!writer->add_stored(name, scratch.written())) {
      ++counters.failed;
      continue;
    }
    ++counters.downloaded;
    if (options.saved)
      options.saved(SavedImage{position, images[index], name, detail::scratch_bytes(scratch.written())});
    send_progress(emit, position, total, name, Status::Done);
  }
  // The archive is finished even after a stop, so the entries written so far stay readable.
  if (auto finished = writer->finish(); !finished)
    emit(events::kDownloadError, "Finalize zip: " + finished.error());
  finish_run(emit, counters);
}

// A run's one catch-all: whatever escapes still clears the flag and ends the run with
// its download-complete, so the page never waits for a run that is gone.
template <class Run>
std::function<void()> guarded(Run run, EmitEvent emit) {
  // mutable lets the moved-in run be called.
  return [run = std::move(run), emit = std::move(emit)]() mutable {
    try {
      run(emit);
    } catch (...) {
      // Counts gathered before the exception are lost; the completion event reports zeros.
      finish_run(emit, Counters{});
    }
  };
}

}  // namespace

std::function<void()> start_folder_download(std::vector<std::string> images, std::string folder,
                                            EmitEvent emit, DownloadOptions options) {
  // Set before the task is returned, so download_active() is true before the run begins.
  detail::set_active(true);
  return guarded(
      [images = std::move(images), folder = std::move(folder),
       options = std::move(options)](const EmitEvent& send) {
        if (options.connections > 1)
          detail::run_folder_download_concurrently(images, folder, options, send);
        else
          run_folder_download(images, folder, options, send);
      },
      std::move(emit));
}

std::function<void()> start_zip_download(std::vector<std::string> images, std::string zip_path,
                                         EmitEvent emit, DownloadOptions options) {
  detail::set_active(true);
  return guarded(
      [images = std::move(images), zip_path = std::move(zip_path),
       options = std::move(options)](const EmitEvent& send) {
        if (options.connections > 1)
          detail::run_zip_download_concurrently(images, zip_path, options, send);
        else
          run_zip_download(images, zip_path, options, send);
      },
      std::move(emit));
}

bool download_active() { return detail::active(); }

void close_downloads() { detail::begin_closing(); }

// Matching is exact and case-sensitive: "Skip" fails.
Result<IfExists> parse_if_exists(std::string_view text) {
  if (text == "skip") return IfExists::Skip;
  if (text == "keep_both") return IfExists::KeepBoth;
  return fail("expected \"skip\" or \"keep_both\"");
}

}  // namespace gd::download
