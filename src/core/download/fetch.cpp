#include "download/fetch.h"

#include <algorithm>

namespace gd::download {

bool is_image_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return true;
  const bool readable = std::all_of(content_type->begin(), content_type->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
  if (!readable || content_type->empty()) return true;
  return content_type->substr(0, 6) == "image/";
}

Result<DownloadClient> DownloadClient::create() {
  http::Settings settings;
  settings.user_agent = std::string(http::kBrowserUserAgent);
  auto client = http::Client::create(std::move(settings));
  if (!client) return fail("Create download client: " + client.error());
  return DownloadClient(std::move(client).value());
}

Result<void, FetchError> DownloadClient::fetch_image(std::string_view url, ContentTypeCheck check,
                                                     BodySink& sink) {
  if (auto restarted = sink.restart(); !restarted) return FetchError{FetchFailure::Write, restarted.error()};
  http::Request request;
  request.url = std::string(url);
  std::optional<FetchError> rejected;
  if (check == ContentTypeCheck::RequireImage) {
    request.on_head = [&](const http::Head& head) {
      const auto content_type = head.field("Content-Type");
      if (is_image_content_type(content_type)) return http::Next::Continue;
      rejected =
          FetchError{FetchFailure::ContentType, "Content-Type " + std::string(content_type.value_or(""))};
      return http::Next::Stop;
    };
  }
  request.on_body = [&](std::string_view piece) {
    if (auto written = sink.write(piece); !written) {
      rejected = FetchError{FetchFailure::Write, written.error()};
      return http::Next::Fail;
    }
    return http::Next::Continue;
  };
  http::Outcome outcome = client_.send(request);
  if (rejected) return std::move(*rejected);
  if (!outcome.failure) return {};
  const FetchFailure kind = *outcome.failure == http::Failure::Transport ? FetchFailure::Transport
                            : *outcome.failure == http::Failure::Status  ? FetchFailure::Status
                                                                         : FetchFailure::Body;
  FetchError error(kind, std::move(outcome.detail), outcome.retry);
  if (kind == FetchFailure::Status) {
    error.status = outcome.head->status;
    if (const auto retry_after = outcome.head->field("Retry-After"))
      error.retry_after = std::string(*retry_after);
  }
  return error;
}

}  // namespace gd::download
