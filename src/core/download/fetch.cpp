/*
 * Turns one image GET into a success or a FetchError. ImageRequest::begin resets its state and
 * builds a request whose head and body callbacks record the first local rejection in rejected_.
 * The client sends that request, and end() reports any recorded rejection ahead of what the
 * transfer says. DownloadClient::fetch_image runs begin, send and end in that order.
 */
#include "download/fetch.h"

#include <algorithm>

namespace gd::download {

bool is_image_content_type(std::optional<std::string_view> content_type) {
  // An absent header, a value with bytes outside printable ASCII and tab, or an empty value all
  // pass. Only a readable value that does not start with "image/" fails, so "text/html" is refused
  // and "image/png" accepted.
  if (!content_type) return true;
  const bool readable = std::all_of(content_type->begin(), content_type->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
  if (!readable || content_type->empty()) return true;
  return content_type->substr(0, 6) == "image/";
}

http::Settings download_settings() {
  http::Settings settings;
  settings.user_agent = std::string(http::kBrowserUserAgent);
  return settings;
}

Result<http::Request, FetchError> ImageRequest::begin() {
  // Cleared so that a rejection from an earlier try cannot surface in this try's end().
  rejected_.reset();
  if (auto restarted = sink_.restart(); !restarted) return FetchError{FetchFailure::Write, restarted.error()};
  http::Request request;
  request.url = url_;
  if (check_ == ContentTypeCheck::RequireImage) {
    request.on_head = [this](const http::Head& head) {
      const auto content_type = head.field("Content-Type");
      if (is_image_content_type(content_type)) return http::Next::Continue;
      rejected_ =
          FetchError{FetchFailure::ContentType, "Content-Type " + std::string(content_type.value_or(""))};
      return http::Next::Stop;
    };
  }
  request.on_body = [this](std::string_view piece) {
    if (auto written = sink_.write(piece); !written) {
      rejected_ = FetchError{FetchFailure::Write, written.error()};
      return http::Next::Fail;
    }
    return http::Next::Continue;
  };
  return request;
}

Result<void, FetchError> ImageRequest::end(http::Outcome outcome) {
  // A local rejection wins: the outcome then reflects the Stop or Fail a callback returned, not
  // the server.
  if (rejected_) return std::move(*rejected_);
  if (!outcome.failure) return {};
  const FetchFailure kind = *outcome.failure == http::Failure::Transport ? FetchFailure::Transport
                            : *outcome.failure == http::Failure::Status  ? FetchFailure::Status
                                                                         : FetchFailure::Body;
  FetchError error(kind, std::move(outcome.detail), outcome.retry);
  // Only a Status failure carries the code and any Retry-After value, which fetch_politely hands
  // to its retry budget.
  if (kind == FetchFailure::Status) {
    error.status = outcome.head->status;
    if (const auto retry_after = outcome.head->field("Retry-After"))
      error.retry_after = std::string(*retry_after);
  }
  return error;
}

Result<DownloadClient> DownloadClient::create() {
  auto client = http::Client::create(download_settings());
  if (!client) return fail("Create download client: " + client.error());
  return DownloadClient(std::move(client).value());
}

Result<void, FetchError> DownloadClient::fetch_image(std::string_view url, ContentTypeCheck check,
                                                     BodySink& sink) {
  ImageRequest image(std::string(url), check, sink);
  auto request = image.begin();
  if (!request) return request.error();
  return image.end(client_.send(*request));
}

}  // namespace gd::download
