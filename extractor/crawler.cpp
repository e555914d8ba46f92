#include "crawler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "site.h"
#include "tab.h"

namespace gd::extractor {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The first answer waits for the browser to start, which takes seconds on a busy machine.
constexpr milliseconds kHandshakeLimit = 30s;
// Each tab costs the browser a renderer. Most of a page's time is spent waiting (scroll pauses,
// timers, network quiet), so four tabs keep even a two-core machine busy without thrashing.
constexpr unsigned kParallelTabs = 4;
constexpr std::size_t kMaxKnownPages = 20000;

class Crawl {
 public:
  Crawl(DevTools& devtools, const CrawlLimits& limits, Records& records)
      : devtools_(devtools), limits_(limits), records_(records) {}

  Result<void> run(const std::string& start);

 private:
  Result<void> prepare_browser();
  void work(std::unique_ptr<Tab> tab);
  void first_links(PageData shown);
  void queue_links(std::vector<Link>& links);
  void report(PageData page);
  bool ready_to_end() const {
    return abandoned_ || lost_ || reported_ >= limits_.max_pages || (queue_.empty() && in_flight_ == 0);
  }
  bool remember_image(const std::string& url);

  DevTools& devtools_;
  const CrawlLimits limits_;
  Records& records_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<CrawlScope> scope_;
  std::deque<std::string> queue_;
  std::unordered_set<std::string> known_pages_;  // queued or visited, without fragment
  std::unordered_set<std::string> visited_;      // addresses reached, after redirects
  std::unordered_set<std::string> images_;       // reported so far; data: URLs by digest
  unsigned reported_ = 0;
  unsigned last_total_ = 0;
  unsigned in_flight_ = 0;
  unsigned total_images_ = 0;
  bool lost_ = false;
  std::string lost_reason_;
  bool first_reported_ = false;
  bool abandoned_ = false;  // the first page failed: nothing found meanwhile is reported
};

Result<void> Crawl::prepare_browser() {
  if (auto version = devtools_.call("Browser.getVersion", json::object(), "", kHandshakeLimit); !version) {
    return fail(version.error());
  }
  if (auto denied = devtools_.call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, "", kCommandLimit);
      !denied) {
    return fail(denied.error());
  }
  // Popups are closed as soon as they appear; our own tabs have no opener.
  devtools_.listen("", [&devtools = devtools_](const std::string& method, const json& params) {
    if (method != "Target.targetCreated") return;
    const json& info = params.contains("targetInfo") ? params["targetInfo"] : params;
    if (text_at(info, "type") == "page" && !text_at(info, "openerId").empty()) {
      devtools.send("Target.closeTarget", {{"targetId", text_at(info, "targetId")}}, "");
    }
  });
  if (auto discover = devtools_.call("Target.setDiscoverTargets", {{"discover", true}}, "", kCommandLimit);
      !discover) {
    return fail(discover.error());
  }
  return {};
}

Result<void> Crawl::run(const std::string& start) {
  if (auto prepared = prepare_browser(); !prepared)
    return fail("Cannot drive the browser: " + prepared.error());
  known_pages_.insert(without_fragment(start));
  const unsigned workers_count = std::min(kParallelTabs, limits_.max_pages - 1);
  // The first page is in flight until it is reported, so no worker ends before its links are known.
  in_flight_ = 1;
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < workers_count; ++i) {
    // A tab's renderer is slow to start: the other workers' tabs open while the first page loads,
    // and they begin on its links as soon as it shows them. A tab that failed to open is opened
    // again by its worker.
    workers.emplace_back([this] {
      auto opened = open_guarded(devtools_);
      work(opened ? std::move(*opened) : nullptr);
    });
  }
  LinksShown shown;
  if (workers_count > 1) shown = [this](PageData page) { first_links(std::move(page)); };
  std::unique_ptr<Tab> tab;
  // The start page's redirects settle the scope: nothing stops them.
  auto first = visit_guarded(devtools_, tab, start, limits_.max_images, std::nullopt, shown);
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
    if (first) {
      scope_.emplace(limits_.scope, first->address, first->host);
      report(std::move(*first));
      first_reported_ = true;
    } else {
      abandoned_ = true;
    }
    changed_.notify_all();
  }
  if (!first) {
    workers.clear();
    if (devtools_.closed()) return fail("Cannot drive the browser: " + first.error());
    return fail("Cannot load " + start + ": " + first.error());
  }
  // The first page's tab goes on with the first worker.
  if (workers_count > 0) work(std::move(tab));
  workers.clear();
  if (lost_) {
    // What the earlier pages gave is worth keeping; the crawl just ends here.
    const std::string why = "the browser ended unexpectedly after page " + std::to_string(reported_) +
                            " of " + std::to_string(last_total_);
    std::fprintf(stderr, "extractor: %s (%s)\n", why.c_str(), lost_reason_.c_str());
    records_.notice(reported_, last_total_, total_images_, "Stopped early: " + why);
  }
  return {};
}

// The first page's links, known once it has loaded: the scope they are taken by is settled again
// from where the page is when it is reported.
void Crawl::first_links(PageData shown) {
  std::lock_guard lock(mutex_);
  scope_.emplace(limits_.scope, shown.address, shown.host);
  known_pages_.insert(without_fragment(shown.address));
  queue_links(shown.links);
  changed_.notify_all();
}

void Crawl::work(std::unique_ptr<Tab> tab) {
  for (;;) {
    std::string address;
    std::optional<CrawlScope> scope;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return ready_to_end() || (!queue_.empty() && reported_ + in_flight_ < limits_.max_pages);
      });
      if (ready_to_end()) {
        changed_.notify_all();
        return;
      }
      address = std::move(queue_.front());
      queue_.pop_front();
      scope = scope_;
      ++in_flight_;
    }
    auto page = visit_guarded(devtools_, tab, address, limits_.max_images, scope);
    std::unique_lock lock(mutex_);
    // Page 1 is the start page, whichever page is read first.
    changed_.wait(lock, [&] { return first_reported_ || abandoned_; });
    --in_flight_;
    if (abandoned_) {
      changed_.notify_all();
      return;
    }
    if (page) {
      report(std::move(*page));
    } else {
      std::fprintf(stderr, "extractor: skipped %s: %s\n", address.c_str(), page.error().c_str());
      if (devtools_.closed() && !lost_) {
        lost_ = true;
        lost_reason_ = page.error();
      }
    }
    changed_.notify_all();
  }
}

bool Crawl::remember_image(const std::string& url) {
  // A data: URL can be large; its digest stands in for it, and a collision only hides a repeat.
  if (url.starts_with("data:")) {
    return images_.insert("data#" + std::to_string(std::hash<std::string>{}(url))).second;
  }
  return images_.insert(url).second;
}

// Called with mutex_ held.
void Crawl::queue_links(std::vector<Link>& links) {
  for (auto& link : links) {
    if (known_pages_.size() >= kMaxKnownPages) break;
    // Signed in, a link that could end the session or change the account is never followed.
    if (limits_.session == Session::Saved && (link.nofollow || ends_session(link.address, link.text)))
      continue;
    if (scope_->admits(link.address, link.host) && known_pages_.insert(link.address).second) {
      queue_.push_back(std::move(link.address));
    }
  }
}

// Called with mutex_ held.
void Crawl::report(PageData page) {
  known_pages_.insert(without_fragment(page.address));
  if (reported_ >= limits_.max_pages || !visited_.insert(without_fragment(page.address)).second) return;
  // A link within the scope may redirect out of it.
  if (!scope_->admits(page.address, page.host)) {
    std::fprintf(stderr, "extractor: skipped %s: outside the crawl's scope\n", page.address.c_str());
    return;
  }
  queue_links(page.links);
  PageReport report;
  for (auto& url : page.images) {
    if (remember_image(url)) report.new_images.push_back(std::move(url));
  }
  report.page = ++reported_;
  report.total_pages = std::min<unsigned>(limits_.max_pages, reported_ + in_flight_ + queue_.size());
  report.address = page.address;
  total_images_ += static_cast<unsigned>(report.new_images.size());
  report.total_images = total_images_;
  last_total_ = report.total_pages;
  records_.page(report);
}

}  // namespace

Result<void> crawl(DevTools& devtools, const std::string& start_address, const CrawlLimits& limits,
                   Records& records) {
  return Crawl(devtools, limits, records).run(start_address);
}

}  // namespace gd::extractor
