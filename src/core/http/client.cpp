/*
 * Sends HTTP and HTTPS requests through libcurl, either one at a time with Client or many at once
 * with Batch. Both hand each request to a Transfer, which sets the easy handle's options and
 * receives libcurl's header and data callbacks: it judges the status at the final response head,
 * caps the body and collects the Outcome. Client reuses one easy handle, resetting it before and
 * after each send so open connections stay but no pointer into a finished Transfer remains. Batch
 * keeps every running Transfer beside its own easy handle on a multi handle and hands outcomes
 * back, by caller tag, from wait(); refused requests join those results too.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "common/config.h"
#include "common/text.h"
#include "url/url.h"

namespace gd::http {
namespace {

// Deleters let unique_ptr free libcurl handles and header lists on every return path, including
// early refusals.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init is not thread-safe, so call_once runs it exactly once, before Client::create or
// Batch::create makes the first handle.
void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An ASCII case-insensitive comparison for header names and the "HTTP/" prefix; strings of
// different lengths are unequal without comparing bytes.
bool equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return text::ascii_lower(x) == text::ascii_lower(y);
         });
}

// Header lines arrive with their line ending, so the end also drops CR and LF: after "Location:"
// the text "  /a\r\n" becomes "/a".
std::string_view trim_ows(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() &&
         (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  return value;
}

// A reset connection or a request that ran out of time may well succeed on a second try;
// a refused connection, a bad name or a TLS failure would only fail again.
bool dropped(CURLcode rc) {
  return rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
         rc == CURLE_GOT_NOTHING;
}

// Only these five codes get their own cause; any other code, including a reset connection, maps to
// Other.
Cause cause_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Cause::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Cause::HostNotFound;
    case CURLE_COULDNT_CONNECT:
      return Cause::CannotConnect;
    case CURLE_TOO_MANY_REDIRECTS:
      return Cause::TooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Cause::RefusedScheme;
    default:
      return Cause::Other;
  }
}

// With AllButErrors4xx5xx, 304 and 600 pass but 404 and 503 fail. The final return is reached only
// for a value outside the enumerators.
bool accepted(Accept rule, long status) {
  switch (rule) {
    case Accept::Success2xx:
      return status >= 200 && status <= 299;
    case Accept::AllButErrors4xx5xx:
      return status < 400 || status > 599;
    case Accept::Any:
      return true;
  }
  return false;
}

// One request on one easy handle: the options it sets and the state its callbacks fill.
// Must stay at one address while libcurl holds pointers to it.
class Transfer {
 public:
  // The Transfer owns its own Request, so the body, referer and header strings whose pointers go
  // to libcurl live as long as the transfer.
  Transfer(Request request) : request_(std::move(request)) {}  // NOLINT(google-explicit-constructor)
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Configures easy for this request. False when the address cannot be requested at all;
  // the outcome is then already decided.
  bool prepare(CURL* easy, const Settings& settings) {
    // Kept so on_header can ask libcurl for the response code.
    easy_ = easy;
    // The request goes to the re-serialised href, held in href_ so the pointer given to
    // CURLOPT_URL stays valid.
    const auto url = url::parse(request_.url);
    if (!url) return refuse("not a URL");
    if (!url->host || url->host->empty()) return refuse("URL without a host");
    href_ = url->href();

    // Only http and https, for the first request and every redirect, so nothing local
    // (file:) is ever read; no signals, since handles run on worker threads.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings.max_redirects);
    // A per-request total timeout takes precedence over the one in the settings.
    const auto total_timeout = request_.total_timeout.value_or(settings.total_timeout);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
    // A zero connect timeout leaves libcurl's own default in place.
    if (settings.connect_timeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    // libcurl aborts a transfer that stays below min_rate_bytes per second for min_rate_window
    // seconds; that ends as a time-out, which dropped() counts as worth retrying.
    if (settings.min_rate_bytes > 0) {
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings.min_rate_bytes);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.min_rate_window.count()));
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (settings.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent->c_str());
    // The buffer is a zeroed member, so finish can tell an empty message from one libcurl wrote.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message_.data());
    curl_easy_setopt(easy, CURLOPT_URL, href_.c_str());
    if (request_.method == Method::Post) {
      // The size is set explicitly so the body is sent whole, embedded NUL bytes included, without
      // libcurl measuring it with strlen.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.c_str());
    } else {
      // Set explicitly because the handle may be a reused one.
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    for (const auto& line : request_.headers) {
      // A failed append leaves the existing list untouched and still owned. Otherwise release and
      // reset take over the returned head without freeing the list, since it is the same list.
      curl_slist* appended = curl_slist_append(headers_.get(), line.c_str());
      if (!appended) return refuse("out of memory");
      static_cast<void>(headers_.release());
      headers_.reset(appended);
    }
    if (headers_) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
    if (request_.referer) curl_easy_setopt(easy, CURLOPT_REFERER, request_.referer->c_str());
    // A declared length past the cap fails before any body byte arrives.
    if (request_.max_body)
      curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request_.max_body));
    // Both callbacks receive this, which is why a Transfer must not move while running.
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    return true;
  }

  // The outcome once libcurl has ended the transfer with rc.
  Outcome finish(CURLcode rc) {
    // A failure that a callback already recorded (status, size, refused body) wins over rc, which
    // is then only the write error caused by returning 0. A Stop from the receiver is likewise not
    // a failure: an on_head that answers Stop ends as a success with the head and no body.
    if (!outcome_.failure && rc != CURLE_OK && !stopped_) {
      if (rc == CURLE_FILESIZE_EXCEEDED)
        outcome_.failure = Failure::TooLarge;
      else
        outcome_.failure = final_head_ ? Failure::Body : Failure::Transport;
      outcome_.detail = message_[0] != '\0' ? message_.data() : curl_easy_strerror(rc);
      outcome_.cause = cause_of(rc);
      if (dropped(rc)) outcome_.retry = TryOutcome::Dropped;
    } else if (!outcome_.failure && !final_head_) {
      outcome_.failure = Failure::Transport;
      outcome_.detail = "no final response head";
    }
    // A failed outcome never carries a partial body.
    if (outcome_.failure) outcome_.body.clear();
    return std::move(outcome_);
  }

  // Only meaningful after prepare returned false.
  Outcome take_refusal() { return std::move(outcome_); }

 private:
  bool refuse(std::string detail) {
    outcome_.failure = Failure::Transport;
    outcome_.detail = std::move(detail);
    return false;
  }

  // Called once per header line of every response, redirects included. The end of a head
  // that libcurl will not follow further (not 1xx, not a 3xx with Location) is the final
  // one: the status is judged there, before any byte of the body is read.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    // Once the final head has been seen, later lines are chunked-body trailers; they are not added
    // to the fields.
    if (self.final_head_) return length;  // trailers of a chunked body
    // Each status line starts a new head, so the fields of a 1xx or followed redirect are dropped
    // and only the final response's fields remain.
    if (line.size() >= 5 && equal_ci(line.substr(0, 5), "http/")) {
      self.head_ = Head{};
      self.saw_location_ = false;
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &status);
      // A 100 Continue, or a 302 with Location, is skipped here because more heads follow. A 304,
      // or a 302 without Location, is final.
      if (status < 200 || (status >= 300 && status < 400 && self.saw_location_)) return length;
      self.final_head_ = true;
      self.head_.status = status;
      // libcurl reports -1 when no length is known, for instance for a chunked body;
      // content_length then stays unset.
      curl_off_t declared = -1;
      if (curl_easy_getinfo(self.easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
          declared >= 0)
        self.head_.content_length = static_cast<std::uint64_t>(declared);
      self.outcome_.head = self.head_;
      // Returning 0 makes libcurl abort with a write error before any body byte is read, and
      // finish keeps the Status failure set here.
      if (!accepted(self.request_.accept, status)) {
        self.outcome_.failure = Failure::Status;
        self.outcome_.detail = "HTTP " + std::to_string(status);
        if (asks_to_slow_down(status)) self.outcome_.retry = TryOutcome::SlowDown;
        return 0;
      }
      // on_head sees the final head and may continue, stop or refuse the transfer.
      if (self.request_.on_head) return self.answer(self.request_.on_head(self.head_)) ? length : 0;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      if (equal_ci(name, "location")) self.saw_location_ = true;
      // The name keeps its original case and lookups ignore case; lines without a colon are not
      // kept.
      self.head_.fields.emplace_back(std::string(name), std::string(trim_ows(line.substr(colon + 1))));
    }
    return length;
  }

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Written as a subtraction so received_ + length cannot overflow; received_ never exceeds the
    // cap. With a cap of 10, 8 bytes received and a 3-byte chunk, 3 > 2 fails as TooLarge. This
    // also covers bodies whose length was not declared.
    if (self.request_.max_body && length > *self.request_.max_body - self.received_) {
      self.outcome_.failure = Failure::TooLarge;
      self.outcome_.detail = "body larger than " + std::to_string(*self.request_.max_body) + " bytes";
      return 0;
    }
    self.received_ += length;
    // With on_body the bytes are streamed to the receiver and never stored in the outcome.
    if (self.request_.on_body) return self.answer(self.request_.on_body({data, length})) ? length : 0;
    self.outcome_.body.append(data, length);
    return length;
  }

  // True when the transfer goes on.
  bool answer(Next next) {
    if (next == Next::Continue) return true;
    if (next == Next::Stop) {
      stopped_ = true;
    } else {
      outcome_.failure = Failure::Body;
      outcome_.detail = "the receiver refused the body";
    }
    return false;
  }

  Request request_;
  CURL* easy_ = nullptr;
  std::string href_;
  Slist headers_;
  std::array<char, CURL_ERROR_SIZE> message_{};
  Head head_;
  bool saw_location_ = false;
  bool final_head_ = false;
  bool stopped_ = false;
  std::uint64_t received_ = 0;
  Outcome outcome_;
};

}  // namespace

// Version "1.2" gives the product name followed by "/1.2".
std::string product_user_agent(std::string_view version) {
  return std::string(config::kProductName) + "/" + std::string(version);
}

// The first field with that name, ignoring case, wins when a header repeats.
std::optional<std::string_view> Head::field(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (equal_ci(key, name)) return std::string_view(value);
  return std::nullopt;
}

// ---- Client ------------------------------------------------------------------------------

struct Client::State {
  Settings settings;
  Easy easy;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Every send on one Client reuses this one handle, and send takes no lock, so sends must follow
// one another.
Result<Client> Client::create(Settings settings) {
  ensure_global_init();
  Easy easy(curl_easy_init());
  if (!easy) return fail("Create HTTP client: libcurl could not allocate a handle");
  return Client(std::make_unique<State>(State{std::move(settings), std::move(easy)}));
}

Outcome Client::send(const Request& request) {
  CURL* easy = state_->easy.get();
  // A reset drops every option of the previous request but keeps the open connections.
  curl_easy_reset(easy);
  Transfer transfer(request);
  if (!transfer.prepare(easy, state_->settings)) {
    // Also reset on refusal, since prepare may already have passed pointers into the transfer.
    curl_easy_reset(easy);
    return transfer.take_refusal();
  }
  const CURLcode rc = curl_easy_perform(easy);
  // The handle outlives this call; it must not keep pointers into this frame.
  curl_easy_reset(easy);
  return transfer.finish(rc);
}

// ---- Batch -------------------------------------------------------------------------------

struct Batch::State {
  Settings settings;
  Multi multi;
  struct Running {
    std::size_t tag;
    std::unique_ptr<Transfer> transfer;  // declared before easy: easy points into it
    Easy easy;
  };
  // Keyed by the easy handle so a done message from the multi handle finds its tag and transfer.
  std::map<CURL*, Running> running;
  // Outcomes of requests that never started wait here until the next wait(), so callers receive
  // every tag's outcome from wait alone.
  std::vector<std::pair<std::size_t, Outcome>> refused;

  // Runs before the members are destroyed, so handles leave the multi handle while both are still
  // alive.
  ~State() {
    for (auto& [easy, entry] : running) curl_multi_remove_handle(multi.get(), easy);
  }
};

Batch::Batch(std::unique_ptr<State> state) : state_(std::move(state)) {}
Batch::~Batch() = default;
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;

Result<Batch> Batch::create(Settings settings) {
  ensure_global_init();
  Multi multi(curl_multi_init());
  if (!multi) return fail("Create HTTP client: libcurl could not allocate a handle");
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  state->multi = std::move(multi);
  return Batch(std::move(state));
}

void Batch::start(std::size_t tag, Request request) {
  auto transfer = std::make_unique<Transfer>(std::move(request));
  Easy easy(curl_easy_init());
  if (!easy) {
    state_->refused.emplace_back(tag, Outcome{Failure::Transport, std::nullopt, {}, "out of memory"});
    return;
  }
  if (!transfer->prepare(easy.get(), state_->settings)) {
    state_->refused.emplace_back(tag, transfer->take_refusal());
    return;
  }
  // On failure the easy handle and transfer are freed on return.
  if (curl_multi_add_handle(state_->multi.get(), easy.get()) != CURLM_OK) {
    state_->refused.emplace_back(tag, Outcome{Failure::Transport, std::nullopt, {}, "cannot start"});
    return;
  }
  // Read before the move empties easy.
  CURL* key = easy.get();
  state_->running.emplace(key, State::Running{tag, std::move(transfer), std::move(easy)});
}

// Refusals count as in flight until wait has handed them out, so a loop that waits while this is
// nonzero sees them too.
std::size_t Batch::in_flight() const { return state_->running.size() + state_->refused.size(); }

std::vector<std::pair<std::size_t, Outcome>> Batch::wait(std::chrono::milliseconds longest) {
  // A moved-from vector is valid but unspecified, so it is cleared explicitly.
  std::vector<std::pair<std::size_t, Outcome>> ended = std::move(state_->refused);
  state_->refused.clear();
  CURLM* multi = state_->multi.get();
  int active = 0;
  // Drives all transfers as far as they can go without blocking.
  curl_multi_perform(multi, &active);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = state_->running.find(message->easy_handle);
    if (found == state_->running.end()) continue;
    const CURLcode rc = message->data.result;
    // Removed from the multi handle before erase destroys the easy handle and its transfer.
    curl_multi_remove_handle(multi, found->first);
    ended.emplace_back(found->second.tag, found->second.transfer->finish(rc));
    state_->running.erase(found);
  }
  // A wake(), a socket event or libcurl's own timer ends the wait early.
  if (ended.empty() && longest.count() > 0)
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(longest.count()), nullptr);
  // Transfers that finish during the poll are reported by the next call.
  return ended;
}

// Ends a curl_multi_poll in wait early.
void Batch::wake() { curl_multi_wakeup(state_->multi.get()); }

}  // namespace gd::http
