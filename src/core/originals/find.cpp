/*
 * Finds, for each result address, the first candidate address that holds the same picture but
 * larger, driving one HTTP batch from the calling thread. Each result is fetched whole. Its header
 * size lets candidates be judged at once, while its body is fingerprinted on the blocking pool.
 * Transfers move from waiting_ through the host schedule into flying_, and settle() turns each
 * outcome into per-address facts shared by every result that lists that candidate. advance() walks
 * a result through its candidates, waiting on facts still being fetched or hashed, and wake() or
 * take() resume it.
 */
#include "originals/find.h"

#include <asio/post.hpp>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

#include "dedupe/fingerprint.h"
#include "http/client.h"
#include "probe/header.h"
#include "probe/schedule.h"

namespace gd::originals {
namespace {

using Clock = std::chrono::steady_clock;

// A fraction of the result's own aspect ratio, not an absolute difference: for 4:3 (1.333) a
// candidate may differ by up to 0.0267.
constexpr double kAspectTolerance = 0.02;

// A view over the same bytes without a copy, valid only while text is.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

nlohmann::ordered_json to_json(const std::optional<Original>& original) {
  if (!original) return nullptr;
  nlohmann::ordered_json out;
  out["url"] = original->url;
  out["width"] = original->width;
  out["height"] = original->height;
  out["bytes"] = original->bytes;
  out["format"] = image_format_name(original->format);
  out["rule"] = original->rule;
  return out;
}

bool larger_same_shape(probe::PixelSize result, probe::PixelSize candidate) {
  // A zero side proves nothing, and it would also divide by zero below.
  if (result.width == 0 || result.height == 0 || candidate.width == 0 || candidate.height == 0) return false;
  // The product is taken in 64 bits, so sides such as 70000 by 70000 (4.9 billion) do not wrap.
  const auto area = [](probe::PixelSize s) { return std::uint64_t{s.width} * s.height; };
  // Equal area is not larger: 600x800 against an 800x600 result fails here before its shape is
  // checked.
  if (area(candidate) <= area(result)) return false;
  const double want = static_cast<double>(result.width) / result.height;
  const double have = static_cast<double>(candidate.width) / candidate.height;
  // Example: result 800x600 (1.333) and candidate 1600x1180 (1.356) differ by 0.023, within 0.027,
  // so it passes; 1600x1150 (1.391) does not.
  return std::abs(have - want) <= kAspectTolerance * want;
}

namespace {

// What a decoding job found in a whole body. Sizes come from the headers as they stream by.
struct Decoded {
  // The tag of the transfer whose body was decoded, used to find its Pending entry.
  std::size_t tag = 0;
  // None when fingerprinting threw.
  std::optional<std::string> fingerprint;
};

// Where the blocking-pool jobs leave their answers. Shared with the jobs, so a job that
// finishes after the search has ended still has a batch to wake.
struct Finished {
  std::mutex mutex;
  std::vector<Decoded> results;
  // Optional so that it can be emplaced only after Batch::create succeeds.
  std::optional<http::Batch> batch;
};

// What a transfer fetches: a result whole, a candidate until its header is judged (and on
// to its end when it passes), or a candidate whole for its fingerprint.
enum class Job { Result, Header, Whole };

// Held by unique_ptr, so the raw pointer in the body callback stays valid while ownership moves
// from waiting_ to flying_ to settle().
struct Transfer {
  Job job = Job::Result;
  std::size_t index = 0;  // the result it serves
  std::string address;
  std::string host;
  std::string body;
  probe::HeaderScanner scanner;
  bool rejected = false;  // the header showed the candidate too small or misshapen
  bool passed = false;    // the header showed it worth reading whole
};

enum class State { Unasked, Fetching, Hashing, Known };

// Facts about one candidate address, shared by every result that lists it, so one fetch serves
// them all.
struct CandidateFacts {
  State state = State::Unasked;
  std::optional<probe::PixelSize> size;
  std::optional<ImageFormat> format;
  std::optional<std::string> fingerprint;
  bool read_whole = false;  // fetched whole once, whatever came of it
  // Settled transfers for this address; advance() asks no more once this reaches 2.
  std::uint32_t asks = 0;
  std::uint64_t bytes = 0;
  std::vector<std::size_t> waiting;  // results waiting for this candidate's next state
};

struct Entry {
  std::vector<Candidate> candidates;
  // Index of the candidate under judgement; it only ever grows.
  std::size_t next = 0;
  std::optional<probe::PixelSize> size;
  std::optional<std::string> fingerprint;  // once the result's own picture is decoded
  bool parked = false;                     // a candidate waits for that fingerprint
  bool finished = false;
};

class Search {
 public:
  // batch_ is declared before shared_, so its initializer reads the parameter before shared_ takes
  // it by move.
  Search(const std::vector<std::string>& urls, const probe::ProbeLimits& limits,
         std::shared_ptr<Finished> shared, asio::thread_pool& blocking, const EmitEvent& emit,
         Traffic* traffic)
      : urls_(urls),
        limits_(limits),
        batch_(*shared->batch),
        blocking_(blocking),
        shared_(std::move(shared)),
        emit_(emit),
        traffic_(traffic),
        entries_(urls.size()),
        answers_(urls.size()),
        schedule_(limits.in_flight, limits.per_host) {}
  ~Search() { abandon(); }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  std::vector<std::optional<Original>>& answers() { return answers_; }
  bool complete() const { return done_ == urls_.size(); }

  void start(const UserRules& rules, BuiltIn built_in) {
    // Kept per run, so each faulty rule is noted once, however many addresses it touches.
    std::set<std::string> reported;
    for (std::size_t i = 0; i < urls_.size(); ++i) {
      Entry& entry = entries_[i];
      entry.candidates = candidates(urls_[i], rules, built_in, [&](const std::string& rule) {
        if (reported.insert(rule).second)
          notes_.push_back("Rule skipped: " + rule + " made an address that is not a web address");
      });
      if (entry.candidates.empty()) {
        // With nothing to try, the result is answered null without being fetched.
        finish(i, std::nullopt);
        continue;
      }
      // The result itself goes first, because its size gates every candidate.
      queue(Job::Result, i, urls_[i]);
    }
  }

  void fill() {
    // schedule_ hands out tags only within the in-flight and per-host limits, and each tag came
    // from queue(), so it is in waiting_.
    while (auto slot = schedule_.next()) {
      const auto it = waiting_.find(slot->first);
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      waiting_.erase(it);
      send(slot->first, std::move(transfer));
    }
  }

  void collect(std::chrono::milliseconds longest) {
    for (auto& [tag, outcome] : batch_.wait(longest)) {
      const auto it = flying_.find(tag);
      // Outcomes of transfers already dropped by abandon() are ignored.
      if (it == flying_.end()) continue;
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      flying_.erase(it);
      schedule_.release(transfer->host);
      settle(tag, std::move(transfer), outcome);
    }
    std::vector<Decoded> decoded;
    {
      std::lock_guard lock(shared_->mutex);
      // Swapped under the lock, so decoding jobs wait only for the swap and not for take().
      decoded.swap(shared_->results);
    }
    for (auto& result : decoded) take(std::move(result));
  }

  void flush_if_due(Clock::time_point now) {
    if (now - last_flush_ >= limits_.batch_interval) flush();
  }

  void flush() {
    // Reset even when nothing is sent, so an empty interval still starts a new one.
    last_flush_ = Clock::now();
    if (ready_.empty() && notes_.empty()) return;
    auto results = nlohmann::ordered_json::array();
    for (const std::size_t index : ready_) {
      results.push_back(nlohmann::ordered_json{{"index", index}, {"original", to_json(answers_[index])}});
    }
    ready_.clear();
    nlohmann::ordered_json payload{{"done", done_}, {"total", urls_.size()}, {"results", std::move(results)}};
    payload["notes"] = std::move(notes_);
    // A moved-from vector is left in an unspecified state, so it is cleared explicitly.
    notes_.clear();
    try {
      emit_(events::kOriginalsProgress, payload);
    } catch (...) {  // events are fire and forget
    }
  }

  // The batch's receivers point into the transfers: it must not be waited on afterwards.
  void abandon() { flying_.clear(); }

 private:
  void finish(std::size_t index, std::optional<Original> original) {
    Entry& entry = entries_[index];
    // Finishing is idempotent. A result answered early, say because its fingerprint failed, stays
    // answered when a candidate it waited on later wakes it.
    if (entry.finished) return;
    entry.finished = true;
    answers_[index] = std::move(original);
    ready_.push_back(index);
    ++done_;
  }

  void queue(Job job, std::size_t index, const std::string& address) {
    auto transfer = std::make_unique<Transfer>();
    transfer->job = job;
    transfer->index = index;
    transfer->address = address;
    transfer->host = probe::host_key(address).value_or(std::string());
    // Tags rise from 0 and are never reused, so a stale outcome cannot match a newer transfer.
    const std::size_t tag = next_tag_++;
    schedule_.add(transfer->host, index, tag);
    waiting_.emplace(tag, std::move(transfer));
  }

  void send(std::size_t tag, std::unique_ptr<Transfer> transfer) {
    http::Request request;
    request.url = transfer->address;
    request.accept = http::Accept::Any;
    request.total_timeout = limits_.per_image;
    request.max_body = probe::kReadCap;
    Transfer* self = transfer.get();
    // Copied at send time. A Header job is queued only after the result's size is set, so want is
    // present for candidates.
    const std::optional<probe::PixelSize> want = entries_[transfer->index].size;
    request.on_head = [](const http::Head& head) {
      return head.status >= 200 && head.status <= 299 ? http::Next::Continue : http::Next::Stop;
    };
    request.on_body = [self, want](std::string_view data) {
      self->body.append(data);
      // A result's body is always read whole; its scanner is fed only until it has judged the
      // header.
      if (self->job == Job::Result && !self->scanner.done()) self->scanner.feed(bytes_of(data));
      // Header jobs feed the scanner until it reports Done; once a job has passed, later chunks
      // are only appended. Result and Whole jobs always continue.
      if (self->job != Job::Header || self->passed || self->scanner.feed(bytes_of(data)) != probe::Scan::Done)
        return http::Next::Continue;
      const auto size = self->scanner.size();
      // A pass needs a known format and a larger, same-shaped size; the transfer then reads on to
      // the end for the fingerprint.
      if (self->scanner.format() && size && want && larger_same_shape(*want, *size)) {
        self->passed = true;
        return http::Next::Continue;
      }
      // Stopping saves the rest of a candidate that is too small or misshapen.
      self->rejected = true;
      return http::Next::Stop;
    };
    // Recorded in flying_ before start(), so every completion finds its transfer.
    flying_.emplace(tag, std::move(transfer));
    batch_.start(tag, std::move(request));
  }

  void decode(std::size_t tag, std::string body) {
    // The job holds shared_ rather than this, so a job that ends after the Search is gone still
    // has a mutex and a batch to wake.
    asio::post(blocking_, [shared = shared_, tag, body = std::move(body)]() mutable {
      Decoded decoded;
      decoded.tag = tag;
      try {
        decoded.fingerprint = dedupe::fingerprint(bytes_of(body));
      } catch (...) {  // an undecodable body is simply no proof
      }
      // Frees the body's memory before taking the lock.
      std::string().swap(body);
      {
        std::lock_guard lock(shared->mutex);
        shared->results.push_back(std::move(decoded));
      }
      // Makes batch_.wait() return, so collect() takes the answer without waiting out its
      // interval.
      shared->batch->wake();
    });
  }

  void settle(std::size_t tag, std::unique_ptr<Transfer> transfer, const http::Outcome& outcome) {
    // A transfer that got no head counts as status 0, which is not answered.
    const long status = outcome.head ? outcome.head->status : 0;
    const bool answered = status >= 200 && status <= 299;
    if (traffic_) {
      // Counted for every settled transfer, failed ones included.
      ++traffic_->requests[transfer->address];
      traffic_->bytes[transfer->address] += transfer->body.size();
    }
    if (transfer->job == Job::Result) {
      transfer->scanner.finish();
      // Without its own size no candidate can be judged, so the result is answered null.
      if (!outcome.ok() || !answered || !transfer->scanner.size()) {
        finish(transfer->index, std::nullopt);
        return;
      }
      // Its candidates' headers are judged by its size while its own picture decodes.
      entries_[transfer->index].size = transfer->scanner.size();
      decoding_.emplace(tag, Pending{transfer->index, {}});
      decode(tag, std::move(transfer->body));
      // Candidates start at once. One that proves shaped right before the result's fingerprint
      // arrives parks the result.
      advance(transfer->index);
      return;
    }

    CandidateFacts& facts = facts_[transfer->address];
    // Counted before judging, so one header read plus one whole read reaches the limit of 2.
    ++facts.asks;
    if (transfer->job == Job::Header) {
      if (!transfer->rejected && !transfer->passed && outcome.ok() && answered) {
        // The body ended before the header was judged: a small picture, read whole.
        transfer->scanner.finish();
        const auto size = transfer->scanner.size();
        const auto want = entries_[transfer->index].size;
        // For example, a 1200x900 candidate of a 400x300 result whose body ended early passes
        // here.
        transfer->passed = size && want && larger_same_shape(*want, *size);
      }
      // Size and format are kept even for a rejected candidate, because a result with a smaller
      // size may still want it.
      if (answered) {
        facts.size = transfer->scanner.size();
        facts.format = transfer->scanner.format();
      }
    }
    const bool whole = outcome.ok() && answered && (transfer->job == Job::Whole || transfer->passed);
    // Set even when the whole read failed, so advance() never asks for the candidate whole again.
    if (transfer->job == Job::Whole || transfer->passed) facts.read_whole = true;
    if (whole) {
      facts.state = State::Hashing;
      facts.bytes = transfer->body.size();
      decoding_.emplace(tag, Pending{transfer->index, transfer->address});
      decode(tag, std::move(transfer->body));
      return;
    }
    // Known without a fingerprint. Each woken result decides between skipping it and asking for it
    // whole.
    facts.state = State::Known;
    wake(transfer->address);
  }

  void take(Decoded decoded) {
    const auto it = decoding_.find(decoded.tag);
    if (it == decoding_.end()) return;
    const Pending pending = std::move(it->second);
    decoding_.erase(it);
    if (pending.candidate.empty()) {
      Entry& entry = entries_[pending.index];
      // A result that cannot be fingerprinted can prove no candidate, so it is answered null.
      if (!decoded.fingerprint) {
        finish(pending.index, std::nullopt);
        return;
      }
      entry.fingerprint = std::move(decoded.fingerprint);
      // Only a parked result resumes here. Otherwise the result is waiting on a candidate and will
      // see the fingerprint when it is woken.
      if (entry.parked) {
        entry.parked = false;
        advance(pending.index);
      }
      return;
    }
    CandidateFacts& facts = facts_[pending.candidate];
    // May be none, and then advance() skips the candidate as read whole without proof.
    facts.fingerprint = std::move(decoded.fingerprint);
    facts.state = State::Known;
    wake(pending.candidate);
  }

  void wake(const std::string& candidate) {
    std::vector<std::size_t> waiting;
    // Swapped out first, because advance() may push the same index back onto this list when it
    // asks for a whole read.
    waiting.swap(facts_[candidate].waiting);
    for (const std::size_t index : waiting) advance(index);
  }

  // Moves a result on to the next judgement its candidates allow.
  void advance(std::size_t index) {
    Entry& entry = entries_[index];
    while (!entry.finished) {
      if (entry.next >= entry.candidates.size()) {
        finish(index, std::nullopt);
        return;
      }
      const Candidate& candidate = entry.candidates[entry.next];
      CandidateFacts& facts = facts_[candidate.url];
      switch (facts.state) {
        // The first result to reach a candidate starts its header read; later ones only wait.
        case State::Unasked:
          facts.state = State::Fetching;
          facts.waiting.push_back(index);
          queue(Job::Header, index, candidate.url);
          return;
        case State::Fetching:
        case State::Hashing:
          facts.waiting.push_back(index);
          return;
        case State::Known:
          break;
      }
      // entry.size is always set here, because advance() runs only after the result's header gave
      // it.
      if (!facts.size || !facts.format || !larger_same_shape(*entry.size, *facts.size)) {
        ++entry.next;
        continue;
      }
      if (facts.fingerprint) {
        if (!entry.fingerprint) {
          // take() resumes the result when its own fingerprint arrives.
          entry.parked = true;
          return;
        }
        if (!dedupe::same_picture(*facts.fingerprint, *entry.fingerprint)) {
          ++entry.next;
          continue;
        }
        finish(index, Original{candidate.url, facts.size->width, facts.size->height, facts.bytes,
                               *facts.format, candidate.rule});
        return;
      }
      // Already read whole without a usable fingerprint, or already asked twice: no more requests
      // go to it.
      if (facts.read_whole || facts.asks >= 2) {
        ++entry.next;
        continue;
      }
      // Read only as far as its header for another result: one more ask, for the whole.
      facts.state = State::Fetching;
      facts.waiting.push_back(index);
      // For example, a 1200x900 candidate rejected for a 1600x1200 result (asks 1) is now wanted
      // by an 800x600 result.
      queue(Job::Whole, index, candidate.url);
      return;
    }
  }

  struct Pending {
    std::size_t index = 0;
    std::string candidate;  // empty: the result itself
  };

  // References: the caller's urls, limits and emit must outlive the Search.
  const std::vector<std::string>& urls_;
  const probe::ProbeLimits& limits_;
  http::Batch& batch_;
  asio::thread_pool& blocking_;
  std::shared_ptr<Finished> shared_;
  const EmitEvent& emit_;
  Traffic* traffic_;
  std::vector<Entry> entries_;
  std::vector<std::optional<Original>> answers_;
  std::size_t done_ = 0;
  probe::HostSchedule schedule_;
  std::size_t next_tag_ = 0;
  std::map<std::size_t, std::unique_ptr<Transfer>> waiting_;  // queued, by tag
  std::map<std::size_t, std::unique_ptr<Transfer>> flying_;   // started, by tag
  std::map<std::size_t, Pending> decoding_;                   // bodies on the blocking pool, by tag
  // Keyed by candidate address across all results.
  std::map<std::string, CandidateFacts> facts_;
  std::vector<std::size_t> ready_;  // finished, not yet reported
  std::vector<std::string> notes_;  // not yet reported
  Clock::time_point last_flush_ = Clock::now();
};

}  // namespace

Finder::Finder(probe::ProbeLimits limits) : limits_(limits) {}

void Finder::cancel() { runs_.cancel(); }

std::vector<std::optional<Original>> Finder::find(const std::vector<std::string>& urls,
                                                  const UserRules& rules, BuiltIn built_in,
                                                  asio::thread_pool& blocking, const EmitEvent& emit,
                                                  Traffic* traffic) {
  const auto turn = runs_.begin();
  std::vector<std::optional<Original>> out(urls.size());
  http::Settings settings;
  settings.user_agent = std::string(http::kBrowserUserAgent);
  auto batch = http::Batch::create(std::move(settings));
  // Without a batch every address answers null and no progress is sent.
  if (!batch) return out;
  auto finished = std::make_shared<Finished>();
  finished->batch.emplace(std::move(batch).value());
  const auto attached = turn.attach(*finished->batch);
  Search search(urls, limits_, finished, blocking, emit, traffic);
  // If cancelled before starting, nothing is queued and every answer stays null.
  if (!turn.cancelled()) search.start(rules, built_in);
  while (!search.complete() && !turn.cancelled()) {
    search.fill();
    // Waits at most one batch interval, so flushes stay on schedule even when no traffic arrives.
    search.collect(limits_.batch_interval);
    search.flush_if_due(Clock::now());
  }
  // Dropped before the last flush. After a cancel, unfinished results keep no answer and are not
  // listed.
  search.abandon();
  search.flush();
  for (std::size_t i = 0; i < urls.size(); ++i) out[i] = std::move(search.answers()[i]);
  return out;
}

}  // namespace gd::originals
