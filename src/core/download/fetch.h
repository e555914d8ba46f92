// Fetching one image over HTTP(S) for the folder and ZIP downloads: one client per run,
// reused request after request, and the Content-Type rule the folder download applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "http/client.h"

namespace gd::download {

// Transport: nothing usable arrived (bad URL, no host, connection, TLS, time limit
// before the final response head). Status: the final status is outside 200-299.
// ContentType: rejected by is_image_content_type. Body: the final head arrived but the
// body could not be read completely in time. Write: the body's destination refused a
// piece (a full disk, a folder that went away). The kinds stay apart because the folder
// download reports body and write failures differently from the others.
enum class FetchFailure { Transport, Status, ContentType, Body, Write };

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

// Where a body goes as it arrives, so that no image is ever held in memory whole. Each try
// of a request begins with restart(): a retry never adds to what a broken try wrote.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Result<void> restart() = 0;
  virtual Result<void> write(std::string_view piece) = 0;
};

// The settings every download request is sent with: the browser user agent, 15 s for the
// whole request, at most 10 redirects, no added headers.
http::Settings download_settings();

// One image's request, for a client that sends several at once: begin() gives the request
// to send (its receivers point into this object, which must outlive the transfer), and
// end() turns the transfer's outcome into fetch_image's terms.
class ImageRequest {
 public:
  ImageRequest(std::string url, ContentTypeCheck check, BodySink& sink)
      : url_(std::move(url)), check_(check), sink_(sink) {}
  ImageRequest(const ImageRequest&) = delete;
  ImageRequest& operator=(const ImageRequest&) = delete;

  // Empties the sink for a new try; fails when the sink cannot start over.
  Result<http::Request, FetchError> begin();
  Result<void, FetchError> end(http::Outcome outcome);

 private:
  std::string url_;
  ContentTypeCheck check_;
  BodySink& sink_;
  std::optional<FetchError> rejected_;
};

// One connection-reusing client: GET only, the browser user agent, 15 s for the whole
// request, at most 10 redirects, http and https only (redirects too), no added headers.
class DownloadClient {
 public:
  static Result<DownloadClient> create();

  // Sends one GET whose body goes into sink; a value: the whole body arrived and was taken.
  // Serves one request at a time.
  Result<void, FetchError> fetch_image(std::string_view url, ContentTypeCheck check, BodySink& sink);

 private:
  explicit DownloadClient(http::Client client) : client_(std::move(client)) {}
  http::Client client_;
};

// The folder download's Content-Type rule, on the raw header value (absent: none).
bool is_image_content_type(std::optional<std::string_view> content_type);

}  // namespace gd::download
