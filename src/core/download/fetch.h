// Fetching one image over HTTP(S) for the folder and ZIP downloads: one client per run,
// reused request after request, and the Content-Type rule the folder download applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "http/curl.h"
#include "http/retry.h"

namespace gd::download {

// The fixed desktop-browser user agent image hosts expect.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// Transport: nothing usable arrived (bad URL, no host, connection, TLS, time limit
// before the final response head). Status: the final status is outside 200-299.
// ContentType: rejected by is_image_content_type. Body: the final head arrived but the
// body could not be read completely in time. The kinds stay apart because the folder
// download reports a body failure differently from the others.
enum class FetchFailure { Transport, Status, ContentType, Body };

struct FetchError {
  FetchError(FetchFailure k, std::string d, http::TryOutcome r = http::TryOutcome::Final)
      : kind(k), detail(std::move(d)), retry(r) {}

  FetchFailure kind;
  std::string detail;  // e.g. "HTTP 404"; kept for diagnostics, never shown to the user
  http::TryOutcome retry = http::TryOutcome::Final;  // whether another try may succeed
  long status = 0;                                   // of a Status failure
  std::optional<std::string> retry_after;            // of a Status failure, when the server sent one
};

enum class ContentTypeCheck { Skip, RequireImage };

using Bytes = std::vector<std::uint8_t>;

// One connection-reusing client: GET only, the user agent above, 15 s for the whole
// request, at most 10 redirects, http and https only (redirects too), no added headers.
class DownloadClient {
 public:
  static Result<DownloadClient> create();

  // Sends one GET. Serves one request at a time.
  std::variant<Bytes, FetchError> fetch_image(std::string_view url, ContentTypeCheck check);

 private:
  explicit DownloadClient(http::Easy easy) : easy_(std::move(easy)) {}
  http::Easy easy_;
};

// The folder download's Content-Type rule, on the raw header value (absent: none).
bool is_image_content_type(std::optional<std::string_view> content_type);

}  // namespace gd::download
