// How the back end tells the page that something happened: a named event with a JSON
// payload, sent and forgotten. Implementations may be called from any thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gd {

// Sends one event. Payload members keep the order in which they were inserted, because
// record field order is part of the wire contract. A failure to deliver is swallowed.
using EmitEvent = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

// Every event name the back end sends; the page's typed event list names the same ones.
namespace events {
inline constexpr const char* kExtractProgress = "extract-progress";
inline constexpr const char* kExtractComplete = "extract-complete";
inline constexpr const char* kExtractError = "extract-error";
inline constexpr const char* kDownloadProgress = "download-progress";
inline constexpr const char* kDownloadComplete = "download-complete";
inline constexpr const char* kDownloadError = "download-error";
inline constexpr const char* kDownloadLog = "download-log";
inline constexpr const char* kHashProgress = "hash-progress";
inline constexpr const char* kProbeProgress = "probe-progress";
inline constexpr const char* kLibraryProgress = "library-progress";
inline constexpr const char* kLibraryNotice = "library-notice";
inline constexpr const char* kOriginalsProgress = "originals-progress";
inline constexpr const char* kUpdateStarted = "shell:update-started";
inline constexpr const char* kUpdateChunk = "shell:update-chunk";
inline constexpr const char* kUpdateFinished = "shell:update-finished";

inline constexpr std::array<std::string_view, 15> kAll = {
    kExtractProgress, kExtractComplete,   kExtractError,  kDownloadProgress, kDownloadComplete,
    kDownloadError,   kDownloadLog,       kHashProgress,  kProbeProgress,    kLibraryProgress,
    kLibraryNotice,   kOriginalsProgress, kUpdateStarted, kUpdateChunk,      kUpdateFinished};
}  // namespace events

}  // namespace gd
