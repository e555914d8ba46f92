#include "download/fetch.h"

#include <algorithm>
#include <chrono>

#include "url/url.h"

namespace gd::download {
namespace {

// Bodies are held whole; a declared length only sizes the first allocation, capped so
// that a lying Content-Length cannot reserve memory the body never fills.
constexpr curl_off_t kMaxReserve = 64 * 1024 * 1024;

struct Transfer {
  CURL* easy = nullptr;
  ContentTypeCheck check = ContentTypeCheck::Skip;
  Bytes body;
  std::optional<std::string> content_type;  // first Content-Type of the current response
  std::optional<std::string> retry_after;   // first Retry-After of the current response
  bool saw_location = false;
  bool final_head = false;  // the head of the response that decides has been read
  std::optional<FetchError> rejected;
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
         });
}

std::string_view trim_ows(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() &&
         (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  return value;
}

// Called once per header line of every response, redirects included. The end of a head
// that curl will not follow further (not 1xx, not a 3xx with Location) is the final
// one: status and Content-Type are judged there, before any byte of the body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (t.final_head) return length;  // trailers of a chunked body
  if (starts_with_ci(line, "http/")) {
    t.content_type.reset();
    t.retry_after.reset();
    t.saw_location = false;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (status >= 300 && status < 400 && t.saw_location)) return length;
    t.final_head = true;
    if (status > 299) {
      t.rejected =
          FetchError(FetchFailure::Status, "HTTP " + std::to_string(status),
                     http::asks_to_slow_down(status) ? http::TryOutcome::SlowDown : http::TryOutcome::Final);
      t.rejected->status = status;
      t.rejected->retry_after = t.retry_after;
      return 0;
    }
    if (t.check == ContentTypeCheck::RequireImage && !is_image_content_type(t.content_type)) {
      t.rejected = FetchError{FetchFailure::ContentType, "Content-Type " + t.content_type.value_or("")};
      return 0;
    }
    curl_off_t declared = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0)
      t.body.reserve(static_cast<std::size_t>(std::min(declared, kMaxReserve)));
  } else if (starts_with_ci(line, "content-type:")) {
    if (!t.content_type) t.content_type = std::string(trim_ows(line.substr(13)));
  } else if (starts_with_ci(line, "retry-after:")) {
    if (!t.retry_after) t.retry_after = std::string(trim_ows(line.substr(12)));
  } else if (starts_with_ci(line, "location:")) {
    t.saw_location = true;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.body.insert(t.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + length);
  return length;
}

// A reset connection or a request that ran out of time may well succeed on a second try;
// a refused connection, a bad name or a TLS failure would only fail again.
bool dropped(CURLcode rc) {
  return rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
         rc == CURLE_GOT_NOTHING;
}

}  // namespace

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
  http::Easy easy =
      http::make_easy(http::ClientSettings{std::string(kUserAgent), std::chrono::seconds(15), 10});
  if (!easy) return fail("Create download client: libcurl could not allocate a handle");
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_body);
  return DownloadClient(std::move(easy));
}

std::variant<Bytes, FetchError> DownloadClient::fetch_image(std::string_view url_text,
                                                            ContentTypeCheck check) {
  const auto url = url::parse(url_text);
  if (!url) return FetchError{FetchFailure::Transport, "not a URL"};
  if (!url->host || url->host->empty()) return FetchError{FetchFailure::Transport, "URL without a host"};

  Transfer transfer;
  transfer.easy = easy_.get();
  transfer.check = check;
  const std::string href = url->href();
  curl_easy_setopt(easy_.get(), CURLOPT_URL, href.c_str());
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &transfer);
  const CURLcode rc = curl_easy_perform(easy_.get());
  // The handle outlives this call; it must not keep pointers into this frame.
  curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, nullptr);

  if (transfer.rejected) return *transfer.rejected;
  if (rc != CURLE_OK)
    return FetchError{transfer.final_head ? FetchFailure::Body : FetchFailure::Transport,
                      curl_easy_strerror(rc),
                      dropped(rc) ? http::TryOutcome::Dropped : http::TryOutcome::Final};
  if (!transfer.final_head) return FetchError{FetchFailure::Transport, "no final response head"};
  return std::move(transfer.body);
}

}  // namespace gd::download
