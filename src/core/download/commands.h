// What the command table calls for saving images and exporting addresses: the folder
// and ZIP download runs with their shared download_active flag, the destination
// pickers, the text and CSV exports and the clipboard copy.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/result.h"
#include "download/naming.h"
#include "platform/desktop.h"

namespace gd::download {

// What a folder download does when a file of the image's name is already there.
enum class IfExists { Skip, KeepBoth };

// An image a run has saved, for a caller that keeps its own record of saved images.
struct SavedImage {
  std::uint32_t position = 0;  // 1-based place in the list
  std::string_view url;
  std::string_view saved_as;  // a folder download's file path; a ZIP download's entry name
  // A ZIP entry's bytes, which cannot be read back alone; empty for a file, which can.
  std::string_view body;
};

// The optional settings of a download; each default is what a download given no setting does.
struct DownloadOptions {
  NamePattern names;
  IfExists if_exists = IfExists::Skip;  // folder downloads only
  std::chrono::milliseconds pause{0};   // between two requests (to one host, with several connections)
  unsigned connections = 1;             // requests open at once; 1 fetches strictly in list order
  unsigned per_host = 2;                // requests open at once to one host, with several connections

  // Hooks for a caller that keeps a record of saved images; empty ones cost nothing. Both run
  // on the run's thread. skip: a reason leaves the image out before any request, counted as
  // skipped, the reason on the console. saved: after the image is saved (file committed or
  // entry written) and before its "done" event.
  std::function<std::optional<std::string>(std::uint32_t position, std::string_view url)> skip;
  std::function<void(const SavedImage&)> saved;
};

inline constexpr std::chrono::milliseconds kMaxPause{10000};
inline constexpr unsigned kMaxConnections = 16;
inline constexpr unsigned kMaxPerHost = 6;

// "skip" or "keep_both"; fails with the accepted values.
Result<IfExists> parse_if_exists(std::string_view text);

// Sets download_active at once and returns the folder download run, to be spawned as a
// background task. The run sends download-progress per image and download-complete at
// the end; it stops before its next image once download_active is cleared, which every
// run does when it ends. Retry waits and write failures are told in download-log lines.
[[nodiscard]] std::function<void()> start_folder_download(std::vector<std::string> images, std::string folder,
                                                          EmitEvent emit, DownloadOptions options = {});

// The same for a ZIP archive at zip_path; also sends download-error when the archive
// cannot be created ("Cannot create zip: ...") or finished ("Finalize zip: ...").
[[nodiscard]] std::function<void()> start_zip_download(std::vector<std::string> images, std::string zip_path,
                                                       EmitEvent emit, DownloadOptions options = {});

// The process-wide flag that start_* set and every ending run clears.
bool download_active();

// For the application's end: every wait of a run ends at once, and no run starts
// another image; each still sends its download-complete.
void close_downloads();

// The names a download of images started now would give them, as the settings preview.
std::vector<std::string> preview_file_names(const std::vector<std::string>& images, const NamePattern& names);

// Pickers: the chosen path, or none when the user cancels.
std::optional<std::string> pick_download_folder(Desktop& desktop);
std::optional<std::string> pick_zip_save_path(Desktop& desktop);

// Exports: ask for a path, then write the whole file in one step. A cancelled dialog
// fails with "Cancelled"; a failed write with the system's error text.
Result<void> save_url_list(const std::vector<std::string>& images, Desktop& desktop);
// `thumbnails`, when given, adds a thumbnail_url column: the resized address each image
// (an original) was found behind.
Result<void> save_urls_csv(const std::vector<std::string>& images, Desktop& desktop,
                           const NamePattern& names = {}, const std::vector<std::string>& thumbnails = {});

// The exports' common shape, for other export formats: a save dialog with one filter of one
// extension and a proposed name, then `build()`'s text written in one step.
Result<void> save_export(Desktop& desktop, std::string filter_name, std::string extension,
                         std::string proposed_name, const std::function<std::string()>& build);

Result<void> copy_to_clipboard(const std::string& text, Desktop& desktop);

}  // namespace gd::download
