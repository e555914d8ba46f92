#include "crawler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "page_scripts.h"
#include "site.h"

namespace gd::extractor {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr milliseconds kCommandLimit = 10s;
// The first answer waits for the browser to start, which takes seconds on a busy machine.
constexpr milliseconds kHandshakeLimit = 30s;
constexpr milliseconds kNavigationLimit = 30s;
constexpr int kScrollSteps = 40;
constexpr milliseconds kScrollTime = 8s;
// After each screen scrolled, the requests it started get at most this long to finish.
constexpr milliseconds kScrollPause = 200ms;
// A screen's requests are done once none has been open for this long.
constexpr milliseconds kStepQuiet = 100ms;
// At the bottom, content that comes late (a feed's next batch) gets this long to make the page
// taller before scrolling ends.
constexpr milliseconds kBottomHold = 400ms;
// Network quiet: no request open for this long, waited for at most kQuietLimit.
constexpr milliseconds kQuietWindow = 500ms;
// A page that held still at its bottom with nothing loading has little left to start.
constexpr milliseconds kSettledQuiet = 150ms;
constexpr milliseconds kQuietLimit = 4s;
// Content that pages add on a timer after loading gets at least this long to appear.
constexpr milliseconds kMinDwell = 1500ms;
constexpr milliseconds kCollectLimit = 20s;
constexpr milliseconds kCloseLimit = 5s;
// Each tab costs the browser a renderer. Most of a page's time is spent waiting (scroll pauses,
// timers, network quiet), so four tabs keep even a two-core machine busy without thrashing.
constexpr unsigned kParallelTabs = 4;
constexpr std::size_t kMaxLinks = 2000;
constexpr std::size_t kMaxUrl = 8192;
constexpr std::size_t kMaxDataUrl = 512u << 10;
constexpr std::size_t kDataBudget = 4u << 20;
constexpr std::size_t kMaxStyled = 20000;
constexpr std::size_t kMaxKnownPages = 20000;
constexpr std::size_t kMaxFrames = 200;
// Bodies of picture requests answered with another type, looked at per page; beyond this
// such addresses are reported as they are.
constexpr std::size_t kMaxDoubtful = 50;

std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int int_at(const json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<int>() : 0;
}

// What the browser tells about one tab while it loads, written by the reader thread.
struct TabState {
  std::mutex mutex;
  std::condition_variable changed;
  std::string main_frame;
  std::string loader;  // of the main document now shown; a page's own requests carry it
  bool loaded = false;
  int status = 0;                          // of the main document; 0 until its response arrives
  std::unordered_set<std::string> frames;  // the main frame and the frames within it
  std::unordered_set<std::string> open_requests;
  Clock::time_point last_activity = Clock::now();
  std::vector<std::string> network_images;
  std::unordered_set<std::string> network_seen;
  // Each request's addresses, first the one the page asked for, then where it was redirected.
  std::unordered_map<std::string, std::vector<std::string>> chains;
  // Addresses the browser fetched and got no picture from.
  std::unordered_set<std::string> failed;
  // Requests for pictures answered with a type that is not an image's: their bodies decide.
  std::vector<std::string> doubtful;

  void reset(const std::string& frame) {
    loader.clear();
    loaded = false;
    status = 0;
    frames = {frame};
    open_requests.clear();
    last_activity = Clock::now();
    network_images.clear();
    network_seen.clear();
    chains.clear();
    failed.clear();
    doubtful.clear();
  }

  // Called with mutex held.
  void fail_request(const std::string& request) {
    const auto chain = chains.find(request);
    if (chain == chains.end()) return;
    for (const auto& url : chain->second) {
      if (failed.size() < kMaxLinks) failed.insert(url);
    }
  }
};

// The bytes of the leading whole groups of `text` (RFC 4648, section 4); stops at padding or
// at the first character outside the alphabet.
std::string base64_head(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) break;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return bytes;
}

bool is_http(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Leading bytes of the raster and vector formats browsers draw (WHATWG MIME Sniffing, 6.1,
// and ISO BMFF brands for AVIF and HEIF).
bool looks_like_image(std::string_view head) {
  static constexpr std::string_view kSignatures[] = {"\x89PNG\r\n\x1a\n",
                                                     "\xff\xd8\xff",
                                                     "GIF87a",
                                                     "GIF89a",
                                                     "BM",
                                                     std::string_view("\0\0\1\0", 4),
                                                     std::string_view("\0\0\2\0", 4),
                                                     "II*",
                                                     "MM\0*"};
  for (const auto signature : kSignatures) {
    if (head.starts_with(signature)) return true;
  }
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return true;
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return true;
  const auto text = head.substr(std::min(head.find_first_not_of(" \t\r\n\xef\xbb\xbf"), head.size()));
  return text.starts_with("<svg") || text.starts_with("<?xml") || text.starts_with("<!--");
}

void on_tab_event(DevTools& devtools, const std::string& session, TabState& tab, const std::string& method,
                  const json& params) {
  if (method == "Network.requestWillBeSent") {
    const std::string type = text_at(params, "type");
    const std::string request = text_at(params, "requestId");
    const std::string url = text_at(params.value("request", json::object()), "url");
    std::lock_guard lock(tab.mutex);
    if (tab.chains.size() < kMaxLinks || tab.chains.contains(request)) {
      auto& chain = tab.chains[request];
      if (chain.size() < 20) chain.push_back(url);
    }
    // Streams stay open for the page's lifetime and would never let the network go quiet.
    if (type == "EventSource" || type == "WebSocket") return;
    tab.open_requests.insert(request);
    tab.last_activity = Clock::now();
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    std::lock_guard lock(tab.mutex);
    const std::string request = text_at(params, "requestId");
    // An aborted load (the page went on, or dropped the element) says nothing of the address.
    const bool aborted =
        params.value("canceled", false) || text_at(params, "errorText") == "net::ERR_ABORTED";
    if (method == "Network.loadingFailed" && !aborted) tab.fail_request(request);
    tab.open_requests.erase(request);
    tab.last_activity = Clock::now();
    tab.changed.notify_all();
  } else if (method == "Network.responseReceived") {
    const std::string type = text_at(params, "type");
    const json& response = params.contains("response") ? params["response"] : params;
    const int status = int_at(response, "status");
    const std::string request = text_at(params, "requestId");
    const std::string frame = text_at(params, "frameId");
    std::lock_guard lock(tab.mutex);
    if (type == "Document" && frame == tab.main_frame) {
      tab.status = status;
      tab.loader = text_at(params, "loaderId");
      tab.changed.notify_all();
      return;
    }
    if (status >= 400) {
      tab.fail_request(request);
      return;
    }
    if (type != "Image") return;
    const bool image_type = text_at(response, "mimeType").starts_with("image/");
    if (!image_type && tab.doubtful.size() < kMaxDoubtful) tab.doubtful.push_back(request);
    // Only what the page itself or its frames asked for; the browser's own pictures (its
    // media controls, broken-image icons) come as data: addresses and are not the site's.
    const bool from_page =
        frame == tab.main_frame ? text_at(params, "loaderId") == tab.loader : tab.frames.contains(frame);
    std::string url = text_at(response, "url");
    if (from_page && image_type && status >= 200 && is_http(url) && url.size() <= kMaxUrl &&
        tab.network_seen.size() < kMaxLinks && tab.network_seen.insert(url).second) {
      tab.network_images.push_back(std::move(url));
    }
  } else if (method == "Page.frameAttached") {
    std::lock_guard lock(tab.mutex);
    if (tab.frames.contains(text_at(params, "parentFrameId")) && tab.frames.size() < kMaxFrames) {
      tab.frames.insert(text_at(params, "frameId"));
    }
  } else if (method == "Page.loadEventFired") {
    std::lock_guard lock(tab.mutex);
    tab.loaded = true;
    tab.changed.notify_all();
  } else if (method == "Page.javascriptDialogOpening") {
    // Leaving is the one answer that lets the crawl go on past a "leave this page?" prompt.
    devtools.send("Page.handleJavaScriptDialog", {{"accept", text_at(params, "type") == "beforeunload"}},
                  session);
  }
}

struct PageData {
  std::string address;
  std::string host;
  std::vector<std::string> images;
  std::vector<std::pair<std::string, std::string>> links;  // address, host
};

// Told a page's links as soon as it has loaded, long before its images are all known.
using LinksShown = std::function<void(PageData)>;

Result<json> evaluate(DevTools& devtools, const std::string& session, int context, std::string expression,
                      milliseconds limit) {
  auto answer = devtools.call("Runtime.evaluate",
                              {{"expression", std::move(expression)},
                               {"contextId", context},
                               {"awaitPromise", true},
                               {"returnByValue", true}},
                              session, limit);
  if (!answer) return fail(answer.error());
  if (const auto details = answer->find("exceptionDetails"); details != answer->end()) {
    return fail("a page script failed: " + text_at(*details, "text"));
  }
  const auto result = answer->find("result");
  if (result == answer->end() || !result->is_object() || !result->contains("value")) return json();
  return (*result)["value"];
}

enum class Quiet { Reached, NotReached };

// Waits until no request has been open for `window`, not before `earliest` and not after `latest`.
Quiet wait_for_quiet(TabState& tab, Clock::time_point earliest, milliseconds window,
                     Clock::time_point latest) {
  std::unique_lock lock(tab.mutex);
  for (;;) {
    const auto now = Clock::now();
    const auto quiet_at = std::max(earliest, tab.last_activity + window);
    if (tab.open_requests.empty() && now >= quiet_at) return Quiet::Reached;
    if (now >= latest) return Quiet::NotReached;
    // A request that starts meanwhile moves last_activity on; the next round sees it.
    tab.changed.wait_until(lock, tab.open_requests.empty() ? std::min(quiet_at, latest) : latest);
  }
}

PageData read_collected(const json& value, TabState& tab, std::size_t max_images) {
  PageData page;
  page.address = text_at(value, "href");
  page.host = text_at(value, "host");
  std::unordered_set<std::string> seen;
  std::lock_guard lock(tab.mutex);
  auto take = [&](const std::string& url) {
    if (page.images.size() < max_images && !tab.failed.contains(url) && seen.insert(url).second) {
      page.images.push_back(url);
    }
  };
  if (const auto images = value.find("images"); images != value.end() && images->is_array()) {
    for (const auto& url : *images) {
      if (url.is_string()) take(url.get<std::string>());
    }
  }
  for (const auto& url : tab.network_images) take(url);
  if (const auto links = value.find("links"); links != value.end() && links->is_array()) {
    for (const auto& link : *links) {
      if (link.is_array() && link.size() == 2 && link[0].is_string() && link[1].is_string()) {
        page.links.emplace_back(link[0].get<std::string>(), link[1].get<std::string>());
      }
    }
  }
  return page;
}

// One browser tab, kept for page after page: a tab's renderer takes seconds to start on a busy
// machine, a navigation within the site reuses it.
class Tab {
 public:
  static Result<std::unique_ptr<Tab>> open(DevTools& devtools);
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;
  ~Tab() {
    if (!session_.empty()) devtools_.forget(session_);
    (void)devtools_.call("Target.closeTarget", {{"targetId", target_}}, "", kCloseLimit);
  }

  Result<PageData> visit(const std::string& address, std::size_t max_images, const LinksShown& shown);

 private:
  Tab(DevTools& devtools, std::string target) : devtools_(devtools), target_(std::move(target)) {}
  Result<void> attach();
  // How scrolling ended: Reached when the page settled at its bottom, and until when the network may
  // still be waited for. A request that never ends (a stream, a body the page never reads) costs
  // kQuietLimit once, at the bottom or after it, not twice.
  struct Scrolled {
    Quiet quiet = Quiet::NotReached;
    Clock::time_point quiet_by;
  };
  Scrolled scroll_through(int context);
  void check_doubtful_bodies();

  DevTools& devtools_;
  std::string target_;
  std::string session_;
  std::string frame_;
  std::shared_ptr<TabState> state_ = std::make_shared<TabState>();
};

Result<std::unique_ptr<Tab>> Tab::open(DevTools& devtools) {
  // A window of its own: tabs sharing a window are hidden behind the front one, and hidden
  // pages neither lay out lazy content nor run its observers.
  auto created =
      devtools.call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "", kCommandLimit);
  if (!created) return fail(created.error());
  std::unique_ptr<Tab> tab(new Tab(devtools, text_at(*created, "targetId")));
  if (auto attached = tab->attach(); !attached) return fail(attached.error());
  return tab;
}

Result<void> Tab::attach() {
  auto attached =
      devtools_.call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}}, "", kCommandLimit);
  if (!attached) return fail(attached.error());
  session_ = text_at(*attached, "sessionId");
  devtools_.listen(session_, [&devtools = devtools_, session = session_, tab = state_](
                                 const std::string& method, const json& params) {
    on_tab_event(devtools, session, *tab, method, params);
  });
  const std::pair<const char*, json> setup[] = {
      {"Page.enable", json::object()},
      {"Network.enable", json::object()},
      // Tabs loaded side by side each believe they have the focus, so none of them pauses.
      {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
  };
  for (const auto& [method, params] : setup) {
    if (auto done = devtools_.call(method, params, session_, kCommandLimit); !done) return fail(done.error());
  }
  auto tree = devtools_.call("Page.getFrameTree", json::object(), session_, kCommandLimit);
  if (!tree) return fail(tree.error());
  frame_ = text_at(tree->value("frameTree", json::object()).value("frame", json::object()), "id");
  std::lock_guard lock(state_->mutex);
  state_->main_frame = frame_;
  return {};
}

Result<PageData> Tab::visit(const std::string& address, std::size_t max_images, const LinksShown& shown) {
  {
    std::lock_guard lock(state_->mutex);
    state_->reset(frame_);
  }
  const auto deadline = Clock::now() + kNavigationLimit;
  auto navigated = devtools_.call("Page.navigate", {{"url", address}}, session_, kNavigationLimit);
  if (!navigated) return fail(navigated.error());
  if (const std::string error = text_at(*navigated, "errorText"); !error.empty()) return fail(error);
  int status = 0;
  bool loaded = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline, [&] { return state_->loaded || state_->status >= 400; });
    status = state_->status;
    loaded = state_->loaded;
  }
  if (status >= 400) return fail("the server answered HTTP " + std::to_string(status));
  if (!loaded) {
    if (status == 0)
      return fail("no answer within " + std::to_string(kNavigationLimit.count() / 1000) + " s");
    // A page whose last resources never finish is still worth what it has shown so far.
    (void)devtools_.call("Page.stopLoading", json::object(), session_, kCommandLimit);
  }
  const auto load_time = Clock::now();

  // The page's own scripts cannot disturb ours in a world of their own.
  auto world = devtools_.call("Page.createIsolatedWorld", {{"frameId", frame_}, {"worldName", "extractor"}},
                              session_, kCommandLimit);
  if (!world) return fail(world.error());
  const int context = int_at(*world, "executionContextId");

  if (shown) {
    // Links only: no images and no computed styles, which cost the most of a collection.
    const json links_only = {{"maxImages", 0},  {"maxLinks", kMaxLinks}, {"maxUrl", kMaxUrl},
                             {"maxDataUrl", 0}, {"dataBudget", 0},       {"maxStyled", 0}};
    auto links =
        evaluate(devtools_, session_, context,
                 "(" + std::string(scripts::kCollect) + ")(" + links_only.dump() + ")", kCollectLimit);
    if (links) shown(read_collected(*links, *state_, 0));
  }

  const auto scrolled = scroll_through(context);
  // The dwell holds even for a page whose network never goes quiet.
  (void)wait_for_quiet(*state_, load_time + kMinDwell,
                       scrolled.quiet == Quiet::Reached ? kSettledQuiet : kQuietWindow,
                       std::max(scrolled.quiet_by, load_time + kMinDwell));
  check_doubtful_bodies();

  const json collect_limits = {{"maxImages", max_images},   {"maxLinks", kMaxLinks},
                               {"maxUrl", kMaxUrl},         {"maxDataUrl", kMaxDataUrl},
                               {"dataBudget", kDataBudget}, {"maxStyled", kMaxStyled}};
  auto collected =
      evaluate(devtools_, session_, context,
               "(" + std::string(scripts::kCollect) + ")(" + collect_limits.dump() + ")", kCollectLimit);
  if (!collected) return fail(collected.error());
  return read_collected(*collected, *state_, max_images);
}

// Scrolls to the bottom one screen at a time so that lazy images and infinite-scroll content
// load. A screen whose requests are done is left at once; at the bottom, scrolling ends once the
// page has stayed as tall for kBottomHold and the network is quiet, or at the step or time bound.
// A page that refuses to scroll still has the images it shows; the collection decides.
Tab::Scrolled Tab::scroll_through(int context) {
  const auto deadline = Clock::now() + kScrollTime;
  std::optional<Clock::time_point> quiet_by;
  auto ended = [&](Quiet quiet) { return Scrolled{quiet, quiet_by.value_or(Clock::now() + kQuietLimit)}; };
  struct View {
    json height;
    bool bottom = false;
  };
  auto view = [&](const char* mode) -> std::optional<View> {
    auto seen = evaluate(devtools_, session_, context,
                         "(" + std::string(scripts::kScroll) + ")(" + json(mode).dump() + ", " +
                             std::to_string(kBottomHold.count()) + ")",
                         kBottomHold + kCommandLimit);
    if (!seen || !seen->is_object()) return std::nullopt;
    return View{seen->value("height", json()), seen->value("bottom", false)};
  };
  for (int steps = 0; steps < kScrollSteps && Clock::now() < deadline; ++steps) {
    const auto step_start = Clock::now();
    const auto stepped = view("step");
    if (!stepped) return ended(Quiet::NotReached);
    if (!stepped->bottom) {
      (void)wait_for_quiet(*state_, step_start, kStepQuiet, step_start + kScrollPause);
      continue;
    }
    if (!quiet_by) quiet_by = Clock::now() + kQuietLimit;
    for (;;) {
      const auto held = view("hold");
      if (!held) return ended(Quiet::NotReached);
      if (held->height != stepped->height || !held->bottom) break;
      if (wait_for_quiet(*state_, Clock::now(), kStepQuiet, Clock::now()) == Quiet::Reached) {
        return ended(Quiet::Reached);
      }
      // A request still open may bring more content: the bottom is held again until it is done.
      if (Clock::now() >= std::min(deadline, *quiet_by)) return ended(Quiet::NotReached);
    }
  }
  return ended(Quiet::NotReached);
}

// A picture request answered as, say, text/html is a broken reference unless its body is a
// picture all the same (browsers draw pictures by their bytes, whatever the type says).
void Tab::check_doubtful_bodies() {
  std::vector<std::string> requests;
  {
    std::lock_guard lock(state_->mutex);
    requests.swap(state_->doubtful);
  }
  for (const auto& request : requests) {
    auto body = devtools_.call("Network.getResponseBody", {{"requestId", request}}, session_, kCommandLimit);
    // A body the browser no longer holds proves nothing either way.
    if (!body) continue;
    std::string head = text_at(*body, "body").substr(0, 64);
    if (body->value("base64Encoded", false)) head = base64_head(head);
    if (looks_like_image(head)) continue;
    std::lock_guard lock(state_->mutex);
    state_->fail_request(request);
  }
}

// Visits `address` in `tab`, opening one first if there is none. A tab that failed is closed:
// whatever state it was left in must not spill into the next page.
Result<std::unique_ptr<Tab>> open_guarded(DevTools& devtools) {
  try {
    return Tab::open(devtools);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Result<PageData> visit_guarded(DevTools& devtools, std::unique_ptr<Tab>& tab, const std::string& address,
                               std::size_t max_images, const LinksShown& shown = {}) {
  try {
    if (!tab) {
      auto opened = Tab::open(devtools);
      if (!opened) return fail(opened.error());
      tab = std::move(*opened);
    }
    auto page = tab->visit(address, max_images, shown);
    if (!page) tab.reset();
    return page;
  } catch (const std::exception& error) {
    tab.reset();
    return fail(error.what());
  }
}

class Crawl {
 public:
  Crawl(DevTools& devtools, const CrawlLimits& limits, Records& records)
      : devtools_(devtools), limits_(limits), records_(records) {}

  Result<void> run(const std::string& start);

 private:
  Result<void> prepare_browser();
  void work(std::unique_ptr<Tab> tab);
  void first_links(PageData shown);
  void queue_links(std::vector<std::pair<std::string, std::string>>& links);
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
  auto first = visit_guarded(devtools_, tab, start, limits_.max_images, shown);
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
      ++in_flight_;
    }
    auto page = visit_guarded(devtools_, tab, address, limits_.max_images);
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
void Crawl::queue_links(std::vector<std::pair<std::string, std::string>>& links) {
  for (auto& [address, host] : links) {
    if (known_pages_.size() >= kMaxKnownPages) break;
    if (scope_->admits(address, host) && known_pages_.insert(address).second) {
      queue_.push_back(std::move(address));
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
