/*
 * Measures pictures for a list of addresses. A data: address is decoded and measured in place; an
 * http or https one is fetched under overall and per-host limits, first with a Range request for
 * the head window, and its body streams into a HeaderScanner. The transfer is stopped as soon as
 * the scanner is done. A Schedule owns the transfers in flight, keyed by address index, and turns
 * each ended response into Facts or a follow-up request: the rest of a JPEG, or the whole picture
 * after a 416. Finished results are reported in batches through the emit callback, and Prober
 * keeps the last run's answers by address for known() and the export text.
 */
#include "probe/probe.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <span>
#include <string_view>

#include "common/events.h"
#include "common/text.h"
#include "http/client.h"
#include "probe/header.h"
#include "probe/schedule.h"
#include "url/url.h"

namespace gd::probe {
namespace {

using Clock = std::chrono::steady_clock;

// The answer for every address still unanswered when a run ends.
constexpr std::string_view kCancelled = "cancelled";

// The body of a data: URL (Fetch Standard §4.2, "data: URL processor"), or nullopt when it
// has no comma or its base64 is malformed.
std::optional<std::vector<unsigned char>> data_url_body(std::string_view address) {
  // Drops the five characters of "data:"; classify() checks that prefix case-insensitively before
  // calling.
  address.remove_prefix(5);
  // The fragment is no part of the body, so "data:,abc#x" keeps ",abc".
  address = address.substr(0, address.find('#'));
  const std::size_t comma = address.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Only the last parameter of the media type before the comma is checked for base64.
  std::string_view type = address.substr(0, comma);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  // The body is percent-decoded first, in the base64 case as well as the plain one.
  const std::string body = text::percent_decode(address.substr(comma + 1));
  const std::size_t semicolon = type.rfind(';');
  if (semicolon != std::string_view::npos) {
    std::string_view parameter = type.substr(semicolon + 1);
    while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
    // The parameter must be exactly six characters that match "base64" in any case, so ";base64x"
    // or ";charset=x" leaves the body as text.
    if (parameter.size() == 6 && text::starts_with_ascii_ci(parameter, "base64")) {
      const auto bytes = text::decode_base64(body);
      // Malformed base64 makes the whole address invalid instead of falling back to text.
      if (!bytes) return std::nullopt;
      return std::vector<unsigned char>(bytes->begin(), bytes->end());
    }
  }
  return std::vector<unsigned char>(body.begin(), body.end());
}

// A size gives width and height. Without one, a recognized format means its header could not be
// read, and no format means the bytes are not a picture. The byte count passes through unchanged.
Facts facts_of(const HeaderScanner& scanner, std::optional<std::uint64_t> bytes) {
  Facts facts;
  facts.bytes = bytes;
  facts.format = scanner.format();
  if (const auto size = scanner.size()) {
    facts.width = size->width;
    facts.height = size->height;
  } else {
    facts.error = facts.format ? "unreadable header" : "not an image";
  }
  return facts;
}

// Facts that carry only an error and, when known, the body size.
Facts failure(std::string reason, std::optional<std::uint64_t> bytes = std::nullopt) {
  Facts facts;
  facts.bytes = bytes;
  facts.error = std::move(reason);
  return facts;
}

// The byte count is the decoded length, so "data:,abc" reports 3 bytes.
Facts measure_data_url(const std::string& address) {
  const auto body = data_url_body(address);
  if (!body) return failure("invalid address");
  return facts_of(measure(*body), body->size());
}

// The known transport causes get fixed wording; any other cause passes the client's own detail
// text through.
std::string transport_reason(const http::Outcome& outcome) {
  switch (outcome.cause) {
    case http::Cause::TimedOut:
      return "timed out";
    case http::Cause::HostNotFound:
      return "host not found";
    case http::Cause::CannotConnect:
      return "cannot connect";
    case http::Cause::TooManyRedirects:
      return "too many redirects";
    case http::Cause::RefusedScheme:
      return "unsupported address";
    case http::Cause::Other:
      break;
  }
  return outcome.detail;
}

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL" (RFC 9110 §14.4): the total, unless it is "*".
// A total that cannot be true (smaller than LAST + 1) or that no page can use exactly (above
// 2^53, where JavaScript numbers lose whole values) leaves the size unknown.
std::optional<std::uint64_t> content_range_total(std::string_view value) {
  // 2^53 is 9007199254740992.
  constexpr std::uint64_t kMaxExactInPage = 1ull << 53;
  // Trims spaces and tabs at both ends and accepts only a whole unsigned decimal. An empty field,
  // a sign, trailing text or a value too big for 64 bits gives nullopt.
  const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return parsed;
  };
  const std::size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto total = number(value.substr(slash + 1));
  if (!total || *total > kMaxExactInPage) return std::nullopt;
  const std::size_t dash = value.rfind('-', slash);
  if (dash != std::string_view::npos) {
    const auto last = number(value.substr(dash + 1, slash - dash - 1));
    // "bytes 0-99/50" gives nullopt, since 50 < 100.
    if (!last || *total < *last + 1) return std::nullopt;
  }
  return total;
}

// A request asks for the first 64 KiB; a JPEG whose frame header lies further on is asked
// for the rest up to the read cap; after a 416 the picture is asked for whole.
enum class Phase { Head, Rest, Whole };

// The state of one picture across its requests. While a request is in flight, the Schedule owns it
// under its address index, which is also the batch tag.
struct Transfer {
  std::size_t index = 0;
  std::string address;
  std::string host;
  Clock::time_point deadline;
  HeaderScanner scanner;
  Phase phase = Phase::Head;
  // Per request:
  bool measured = false;       // the receiver ended the transfer with the header read
  std::uint64_t skip = 0;      // leading bytes to drop: a server that answers a later range from the start
  std::uint64_t received = 0;  // body bytes over every request of this picture
};

}  // namespace

// Every key is written even when empty, as JSON null, in the fixed order width, height, bytes,
// format, error.
nlohmann::ordered_json to_json(const Facts& facts) {
  const auto optional = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["width"] = optional(facts.width);
  out["height"] = optional(facts.height);
  out["bytes"] = optional(facts.bytes);
  out["format"] = facts.format ? nlohmann::ordered_json(image_format_name(*facts.format)) : nullptr;
  out["error"] = optional(facts.error);
  return out;
}

Prober::Prober(ProbeLimits limits) : limits_(limits) {}

// probe() checks its run for cancellation before classifying and at each round of its loop.
void Prober::cancel() { runs_.cancel(); }

// During a run every address gives nullopt, because probe() clears the map at the start and fills
// it only at the end.
std::optional<Facts> Prober::known(const std::string& url) const {
  std::lock_guard lock(mutex_);
  const auto it = known_.find(url);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

namespace {

// One probe's schedule and results: per-host queues in input order, the transfers in flight
// and the batch of finished addresses not yet reported.
class Schedule {
 public:
  // Only references are kept to the addresses, limits, batch and emit callback, so each of them
  // must outlive the Schedule.
  Schedule(const std::vector<std::string>& urls, const ProbeLimits& limits, http::Batch& batch,
           const EmitEvent& emit)
      : urls_(urls),
        limits_(limits),
        batch_(batch),
        emit_(emit),
        answers_(urls.size()),
        finished_(urls.size()),
        schedule_(limits.in_flight, limits.per_host) {}
  // Drops the transfers still in flight, so their receivers are never used again.
  ~Schedule() { abandon(); }
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  std::vector<std::optional<Facts>>& answers() { return answers_; }
  // finish() counts each address once, so done_ reaches the list size exactly when every address
  // has an answer.
  bool complete() const { return done_ == urls_.size(); }

  // A data: address or an unusable one is answered at once. Only an http or https address with a
  // host is queued under its host key.
  void classify() {
    for (std::size_t i = 0; i < urls_.size(); ++i) {
      const std::string& address = urls_[i];
      if (text::starts_with_ascii_ci(address, "data:")) {
        finish(i, measure_data_url(address));
        continue;
      }
      const auto parsed = url::parse(address);
      if (!parsed || !parsed->host) {
        finish(i, failure("invalid address"));
      } else if (parsed->scheme != "http" && parsed->scheme != "https") {
        finish(i, failure("unsupported address"));
      } else {
        schedule_.add(*host_key(address), i, i);
      }
    }
  }

  // Starts transfers while the overall and per-host limits allow, earliest address first.
  void fill() {
    // Each slot pairs an address index with its host key. The transfer keeps the key so it can
    // release that host's slot when it finishes.
    while (auto slot = schedule_.next()) {
      auto transfer = std::make_unique<Transfer>();
      transfer->index = slot->first;
      transfer->address = urls_[slot->first];
      transfer->host = std::move(slot->second);
      // The deadline spans every request for the picture, so a Rest or Whole follow-up gets only
      // the time left.
      transfer->deadline = Clock::now() + limits_.per_image;
      send(std::move(transfer));
    }
  }

  // Waits up to `longest` for transfers to end and settles or continues each.
  void collect(std::chrono::milliseconds longest) {
    // A tag with no transfer is skipped. The transfer is taken out of the map before settle(),
    // because settle() may send it again under the same tag.
    for (auto& [tag, outcome] : batch_.wait(longest)) {
      const auto it = flying_.find(tag);
      if (it == flying_.end()) continue;
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      flying_.erase(it);
      settle(std::move(transfer), outcome);
    }
  }

  void flush_if_due(Clock::time_point now) {
    // While the loop runs, results are reported at most once per batch interval.
    if (now - last_flush_ >= limits_.batch_interval) flush();
  }

  // Resets the interval even when nothing is ready. Each entry is the answer's JSON with its index
  // first, and done and total show progress.
  void flush() {
    last_flush_ = Clock::now();
    if (ready_.empty()) return;
    auto results = nlohmann::ordered_json::array();
    for (const std::size_t index : ready_) {
      nlohmann::ordered_json entry;
      entry["index"] = index;
      const auto fields = to_json(*answers_[index]);
      for (const auto& [key, value] : fields.items()) entry[key] = value;
      results.push_back(std::move(entry));
    }
    ready_.clear();
    try {
      emit_(events::kProbeProgress,
            nlohmann::ordered_json{{"done", done_}, {"total", urls_.size()}, {"results", results}});
    } catch (...) {  // events are fire and forget
    }
  }

  // When given, each finished transfer writes its received body bytes at its index, so the vector
  // needs one slot per address; probe() assigns that.
  void count_into(std::vector<std::uint64_t>* body_bytes) { body_bytes_ = body_bytes; }

  // The batch's receivers point into the transfers: it must not be waited on afterwards.
  void abandon() { flying_.clear(); }

 private:
  // A second answer for the same index is ignored, which keeps done_ exact.
  void finish(std::size_t index, Facts facts) {
    if (finished_[index]) return;
    finished_[index] = true;
    answers_[index] = std::move(facts);
    ready_.push_back(index);
    ++done_;
  }

  // Frees the host slot first, so the next fill() can start another address on that host.
  void finish_transfer(const Transfer& transfer, Facts facts) {
    schedule_.release(transfer.host);
    if (body_bytes_) (*body_bytes_)[transfer.index] = transfer.received;
    finish(transfer.index, std::move(facts));
  }

  // Resets the per-request state and starts a request limited to the picture's remaining time. If
  // the deadline has already passed, the picture is finished as timed out and no request is sent.
  // A Whole request carries no Range header.
  void send(std::unique_ptr<Transfer> transfer) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(transfer->deadline - Clock::now());
    if (left.count() <= 0) {
      finish_transfer(*transfer, failure("timed out"));
      return;
    }
    transfer->measured = false;
    transfer->skip = 0;
    http::Request request;
    request.url = transfer->address;
    request.accept = http::Accept::Any;
    request.total_timeout = left;
    if (transfer->phase == Phase::Head) {
      // "Range: bytes=0-65535".
      request.headers.push_back("Range: bytes=0-" + std::to_string(kHeadWindow - 1));
    } else if (transfer->phase == Phase::Rest) {
      // After 65536 bytes this is "bytes=65536-26214399", which ends one byte before kReadCap.
      request.headers.push_back("Range: bytes=" + std::to_string(transfer->scanner.consumed()) + "-" +
                                std::to_string(kReadCap - 1));
    }
    // The receivers hold a raw pointer to the Transfer that flying_ owns, which is why abandon()
    // must end their use.
    Transfer* self = transfer.get();
    // Any other status is judged once the transfer has ended; its body is not read.
    request.on_head = [self](const http::Head& head) {
      if (head.status < 200 || head.status > 299) return http::Next::Stop;
      // A 200 to a Rest request means the server ignored the range and sent from byte 0, so the
      // bytes the scanner already has are dropped first.
      if (self->phase == Phase::Rest && head.status == 200) self->skip = self->scanner.consumed();
      return http::Next::Continue;
    };
    request.on_body = [self](std::string_view data) {
      self->received += data.size();
      std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      // With 65536 bytes to skip, a 16384-byte piece is dropped whole and 49152 remain to skip.
      const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(self->skip, bytes.size()));
      self->skip -= dropped;
      // measured lets settle() report facts even though stopping the transfer cut its response
      // short.
      if (self->scanner.feed(bytes.subspan(dropped)) == Scan::Done) {
        self->measured = true;
        return http::Next::Stop;
      }
      return http::Next::Continue;
    };
    // With the address index as the tag, each address has at most one request in flight.
    const std::size_t tag = transfer->index;
    flying_.emplace(tag, std::move(transfer));
    batch_.start(tag, std::move(request));
  }

  // The total comes from Content-Range when that parses. Otherwise it comes from Content-Length,
  // but only on a 200, since a 206's length covers only the range.
  void settle(std::unique_ptr<Transfer> transfer, const http::Outcome& outcome) {
    const long status = outcome.head ? outcome.head->status : 0;
    std::optional<std::uint64_t> bytes;
    if (outcome.head) {
      if (const auto range = outcome.head->field("Content-Range")) bytes = content_range_total(*range);
      if (!bytes && status == 200) bytes = outcome.head->content_length;
    }

    // This is checked before the outcome, so a transfer the receiver stopped is reported from its
    // header whatever the outcome says.
    if (transfer->measured) {
      finish_transfer(*transfer, facts_of(transfer->scanner, bytes));
      return;
    }
    if (!outcome.ok()) {
      finish_transfer(*transfer, failure(transport_reason(outcome), bytes));
      return;
    }
    if (status == 416 && transfer->phase == Phase::Head) {
      // The range cannot be served (an empty file, a server that counts otherwise): ask
      // for the picture whole and read it until the size is known.
      transfer->phase = Phase::Whole;
      send(std::move(transfer));
      return;
    }
    // The rest starts past the end of the picture, so the bytes already read decide.
    if (status == 416 && transfer->phase == Phase::Rest) {
      transfer->scanner.finish();
      finish_transfer(*transfer, facts_of(transfer->scanner, bytes));
      return;
    }
    if (status < 200 || status > 299) {
      finish_transfer(*transfer, failure("HTTP " + std::to_string(status), bytes));
      return;
    }
    // The response ended before the header was complete. A JPEG's frame header may lie
    // past the first 64 KiB: ask for the rest of it.
    if (status == 206 && transfer->phase == Phase::Head && transfer->scanner.format() == ImageFormat::Jpeg &&
        !transfer->scanner.done() && transfer->scanner.consumed() < kReadCap &&
        (!bytes || *bytes > transfer->scanner.consumed())) {
      transfer->phase = Phase::Rest;
      send(std::move(transfer));
      return;
    }
    // The body ended, as for a Whole response or a file smaller than the window, so the scanner
    // decides with what arrived.
    transfer->scanner.finish();
    finish_transfer(*transfer, facts_of(transfer->scanner, bytes));
  }

  // These refer to probe()'s arguments and its batch.
  const std::vector<std::string>& urls_;
  const ProbeLimits& limits_;
  http::Batch& batch_;
  const EmitEvent& emit_;
  std::vector<std::optional<Facts>> answers_;
  std::vector<bool> finished_;
  std::size_t done_ = 0;
  HostSchedule schedule_;
  std::map<std::size_t, std::unique_ptr<Transfer>> flying_;  // by address index
  std::vector<std::size_t> ready_;                           // finished, not yet reported
  Clock::time_point last_flush_ = Clock::now();
  std::vector<std::uint64_t>* body_bytes_ = nullptr;
};

}  // namespace

// Each run clears the previous answers. It then fetches until every address is answered or the run
// is cancelled, and publishes the answers to known_ only at the end.
std::vector<Facts> Prober::probe(const std::vector<std::string>& urls, const EmitEvent& emit,
                                 std::vector<std::uint64_t>* body_bytes) {
  const auto turn = runs_.begin();
  std::vector<Facts> out(urls.size());
  {
    std::lock_guard lock(mutex_);
    known_.clear();
  }
  // Moves each answer into out; an address never answered gets "cancelled".
  const auto cancel_rest = [&](std::vector<std::optional<Facts>>& answers) {
    for (std::size_t i = 0; i < answers.size(); ++i) {
      out[i] = answers[i] ? std::move(*answers[i]) : failure(std::string(kCancelled));
    }
  };
  http::Settings settings;
  settings.user_agent = std::string(http::kBrowserUserAgent);
  auto batch = http::Batch::create(std::move(settings));
  if (!batch) {
    // Without a batch, no address can be fetched, so each one fails with the same reason.
    for (auto& facts : out) facts = failure("cannot start the request");
    return out;
  }
  const auto attached = turn.attach(*batch);
  Schedule schedule(urls, limits_, *batch, emit);
  // Zeroed first, so an address that is never fetched reports 0 bytes.
  if (body_bytes) body_bytes->assign(urls.size(), 0);
  schedule.count_into(body_bytes);
  if (!turn.cancelled()) schedule.classify();
  while (!schedule.complete() && !turn.cancelled()) {
    schedule.fill();
    schedule.collect(limits_.batch_interval);
    schedule.flush_if_due(Clock::now());
  }
  // Dropped before the final flush and before the batch goes out of scope.
  schedule.abandon();
  schedule.flush();
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // Only answered addresses are stored. When an address appears twice in the list, the later
      // answer wins.
      if (schedule.answers()[i]) known_.insert_or_assign(urls[i], *schedule.answers()[i]);
    }
  }
  cancel_rest(schedule.answers());
  return out;
}

// Uses the last probe's answers, and an address without one gets null fields. The error key is
// dropped. file_name, and thumbnail_url when thumbnails is not empty, fall back to an empty string
// when their list is shorter.
std::string facts_export_text(const std::vector<std::string>& images,
                              const std::vector<std::string>& file_names, const Prober& prober,
                              const std::vector<std::string>& thumbnails) {
  auto list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Facts facts = prober.known(images[i]).value_or(Facts{});
    auto entry = to_json(facts);
    entry.erase("error");
    nlohmann::ordered_json object;
    object["url"] = images[i];
    object["file_name"] = i < file_names.size() ? file_names[i] : std::string();
    for (auto& [key, value] : entry.items()) object[key] = value;
    if (!thumbnails.empty()) object["thumbnail_url"] = i < thumbnails.size() ? thumbnails[i] : std::string();
    list.push_back(std::move(object));
  }
  // Indents by two spaces and replaces invalid UTF-8 instead of throwing. Non-ASCII text is not
  // escaped.
  return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace gd::probe
