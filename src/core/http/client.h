// The back end's one HTTP(S) client: every request goes through here, so the scheme
// policy (http and https only, redirects too), time limits, redirect cap, user agents,
// the size cap while receiving, connection reuse and the classification of failures
// exist once. Addresses are parsed with the WHATWG parser before libcurl sees them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "http/retry.h"

namespace gd::http {

// The desktop-browser user agent image hosts expect, sent by the folder and ZIP downloads.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
// The fingerprinting fetch's own user agent.
inline constexpr std::string_view kFingerprintUserAgent = "Mozilla/5.0 (compatible; Glimmerdock)";
// The product and its running version, e.g. "Glimmerdock/1.0.14", for the update server.
std::string product_user_agent(std::string_view version);

struct Settings {
  // Absent: no User-Agent header at all.
  std::optional<std::string> user_agent;
  // From sending the request until the body has been read completely; zero: no limit.
  std::chrono::milliseconds total_timeout{15000};
  // Zero: libcurl's own connect limit.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer averaging fewer than min_rate_bytes per second over min_rate_window ends
  // as a failure; zero bytes: no minimum.
  long min_rate_bytes = 0;
  std::chrono::seconds min_rate_window{0};
  long max_redirects = 10;
};

enum class Method { Get, Post };

// Which final statuses count as a response; any other is a Status failure, and its body is
// not read.
enum class Accept { Success2xx, AllButErrors4xx5xx, Any };

// A receiver's answer: go on, end the transfer here as a success, or end it as a failure.
enum class Next { Continue, Stop, Fail };

// The head of the final response (after redirects), as received.
struct Head {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // name as sent, value trimmed
  std::optional<std::uint64_t> content_length;

  // The first field of that name (ASCII case-insensitive), e.g. Content-Type or Retry-After.
  std::optional<std::string_view> field(std::string_view name) const;
};

struct Request {
  std::string url;
  Method method = Method::Get;
  std::string body;                  // sent with Method::Post
  std::vector<std::string> headers;  // whole lines, "Name: value"
  std::optional<std::string> referer;
  Accept accept = Accept::Success2xx;
  // A body longer than this ends the transfer as TooLarge, before more is received.
  std::optional<std::uint64_t> max_body;
  // Replaces Settings::total_timeout for this request, e.g. what is left of a longer budget.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Called once with the accepted final head, before any body byte.
  std::function<Next(const Head&)> on_head;
  // Each received piece of the body. Without it the body is collected in Outcome::body.
  std::function<Next(std::string_view)> on_body;
};

// Transport: no usable final head (not a URL, no host, refused scheme, connection, TLS,
// redirect cap, time limit before the head). Status: the final status is not accepted.
// Body: the head arrived but the body did not completely (time limit, broken connection,
// a receiver that answered Fail). TooLarge: the body passed max_body.
enum class Failure { Transport, Status, Body, TooLarge };

// What ended a Transport or Body failure, for callers that name it in a few words.
enum class Cause { Other, TimedOut, HostNotFound, CannotConnect, TooManyRedirects, RefusedScheme };

struct Outcome {
  std::optional<Failure> failure;  // none: success
  std::optional<Head> head;        // the final head, whenever one arrived
  std::string body;                // collected only when the request had no on_body
  std::string detail;              // libcurl's message or ours; for diagnostics
  Cause cause = Cause::Other;
  TryOutcome retry = TryOutcome::Final;  // whether another try may succeed

  bool ok() const { return !failure; }
};

// Sends requests one at a time over one reused connection per host (keep-alive).
class Client {
 public:
  static Result<Client> create(Settings settings);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Blocks until the request has ended. Serves one request at a time.
  Outcome send(const Request& request);

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Sends several requests at once, sharing connections between them. Used from one thread,
// except wake(), which any thread may call.
class Batch {
 public:
  static Result<Batch> create(Settings settings);
  ~Batch();
  Batch(Batch&&) noexcept;
  Batch& operator=(Batch&&) noexcept;

  // Starts a request; its outcome comes back from wait() under the tag. A request that
  // cannot even start comes back from the next wait() as a Transport failure.
  void start(std::size_t tag, Request request);
  std::size_t in_flight() const;
  // Moves the transfers on and returns the requests that ended. When none has, first
  // waits up to `longest` for network activity or a wake(), even with nothing in flight.
  std::vector<std::pair<std::size_t, Outcome>> wait(std::chrono::milliseconds longest);
  // Ends a wait() early.
  void wake();

 private:
  struct State;
  explicit Batch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gd::http
