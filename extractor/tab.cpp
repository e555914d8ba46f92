#include "tab.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "common/image_format.h"
#include "common/text.h"
#include "page_scripts.h"
#include "probe/header.h"

namespace gd::extractor {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

namespace {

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
constexpr std::size_t kMaxLinks = 2000;
constexpr std::size_t kMaxUrl = 8192;
constexpr std::size_t kMaxDataUrl = 512u << 10;
constexpr std::size_t kDataBudget = 4u << 20;
constexpr std::size_t kMaxStyled = 20000;
constexpr std::size_t kMaxFrames = 200;
// Bodies of picture requests answered with another type, looked at per page; beyond this
// such addresses are reported as they are.
constexpr std::size_t kMaxDoubtful = 50;
constexpr std::size_t kDoubtfulHead = 1024;
// Addresses of pictures that only scripts and data lists name: at most kMaxNamed are taken from
// a page, read from at most kMaxScriptText characters of its inline scripts, and at most
// kMaxChecks of them are asked for, kParallelChecks at a time, the first kCheckHead bytes of
// each, all within kCheckBudget.
constexpr std::size_t kMaxNamed = 2000;
constexpr std::size_t kMaxScriptText = 4u << 20;
constexpr std::size_t kMaxChecks = 500;
constexpr int kParallelChecks = 4;
constexpr std::size_t kCheckHead = 1024;
constexpr milliseconds kCheckBudget = 8s;

int int_at(const json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<int>() : 0;
}

bool is_http(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

namespace detail {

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
  // Documents of the main frame outside it are stopped; the first one stopped is kept.
  std::optional<CrawlScope> scope;
  std::string left_for;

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
    left_for.clear();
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

}  // namespace detail

namespace {

using detail::TabState;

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
  } else if (method == "Fetch.requestPaused") {
    // Only documents are paused (the pattern of Fetch.enable), each hop of a redirect again.
    const std::string request = text_at(params, "requestId");
    const std::string url = text_at(params.value("request", json::object()), "url");
    bool leaves = false;
    {
      std::lock_guard lock(tab.mutex);
      leaves = text_at(params, "frameId") == tab.main_frame && tab.scope && !tab.scope->admits(url);
      if (leaves && tab.left_for.empty()) tab.left_for = url.substr(0, kMaxUrl);
    }
    if (leaves) {
      devtools.send("Fetch.failRequest", {{"requestId", request}, {"errorReason", "BlockedByClient"}},
                    session);
    } else {
      devtools.send("Fetch.continueRequest", {{"requestId", request}}, session);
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

// A picture of at most 2 × 2 pixels in a data: address is a stand-in or a spacer, never a
// picture of the page.
bool tiny_data_picture(const std::string& url) {
  if (!url.starts_with("data:")) return false;
  // The body after the comma (Fetch Standard, 4.2, "data: URL processor"): Base64 when the
  // type's last parameter says so, percent-escaped otherwise.
  std::string_view rest(url);
  rest = rest.substr(0, rest.find('#'));
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string type = text::ascii_lower(rest.substr(5, comma - 5));
  std::string body = text::percent_decode(rest.substr(comma + 1));
  const auto semicolon = type.rfind(';');
  if (semicolon != std::string::npos && text::trim_white_space(type.substr(semicolon + 1)) == "base64") {
    auto bytes = text::decode_base64(body);
    if (!bytes) return false;
    body = std::move(*bytes);
  }
  const auto scanner =
      probe::measure(std::span(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  const auto size = scanner.size();
  return size && size->width <= 2 && size->height <= 2;
}

std::vector<std::string> strings_at(const json& value, const char* key) {
  std::vector<std::string> strings;
  if (const auto list = value.find(key); list != value.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (item.is_string()) strings.push_back(item.get<std::string>());
    }
  }
  return strings;
}

// A page's collection, and the addresses only its scripts or data lists name that are still to
// be asked for before they may join its images.
struct Collected {
  PageData page;
  std::vector<std::string> unchecked;
};

Collected read_collected(const json& value, TabState& tab, std::size_t max_images) {
  Collected collected;
  PageData& page = collected.page;
  if (!value.is_object()) return collected;
  page.address = text_at(value, "href");
  page.host = text_at(value, "host");
  std::unordered_set<std::string> seen;
  for (auto& url : strings_at(value, "placeholders")) seen.insert(std::move(url));
  std::lock_guard lock(tab.mutex);
  auto take = [&](const std::string& url) {
    if (page.images.size() < max_images && !tab.failed.contains(url) && !tiny_data_picture(url) &&
        seen.insert(url).second) {
      page.images.push_back(url);
    }
  };
  for (const auto& url : strings_at(value, "images")) take(url);
  for (const auto& url : tab.network_images) take(url);
  // What the browser fetched has been judged by its answer already.
  for (auto& url : strings_at(value, "named")) {
    if (page.images.size() + collected.unchecked.size() >= max_images ||
        collected.unchecked.size() >= kMaxChecks)
      break;
    if (is_http(url) && !tab.failed.contains(url) && !tab.network_seen.contains(url) &&
        seen.insert(url).second) {
      collected.unchecked.push_back(std::move(url));
    }
  }
  if (const auto links = value.find("links"); links != value.end() && links->is_array()) {
    for (const auto& link : *links) {
      if (link.is_array() && link.size() == 4 && link[0].is_string() && link[1].is_string() &&
          link[2].is_string() && link[3].is_boolean()) {
        page.links.push_back({link[0].get<std::string>(), link[1].get<std::string>(),
                              link[2].get<std::string>(), link[3].get<bool>()});
      }
    }
  }
  return collected;
}

}  // namespace

// How scrolling ended: Reached when the page settled at its bottom, and until when the network may
// still be waited for. A request that never ends (a stream, a body the page never reads) costs
// kQuietLimit once, at the bottom or after it, not twice.
struct Tab::Scrolled {
  Quiet quiet = Quiet::NotReached;
  Clock::time_point quiet_by;
};

Tab::Tab(DevTools& devtools, std::string target)
    : devtools_(devtools), target_(std::move(target)), state_(std::make_shared<TabState>()) {}

Tab::~Tab() {
  if (!session_.empty()) devtools_.forget(session_);
  (void)devtools_.call("Target.closeTarget", {{"targetId", target_}}, "", kCloseLimit);
}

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
      {"Fetch.enable",
       {{"patterns",
         json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}}},
      {"Page.addScriptToEvaluateOnNewDocument",
       {{"source", "(" + std::string(scripts::kWatch) + ")()"}, {"worldName", "extractor"}}},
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

Result<PageData> Tab::visit(const std::string& address, std::size_t max_images, const LinksShown& shown,
                            const std::optional<CrawlScope>& scope) {
  {
    std::lock_guard lock(state_->mutex);
    state_->reset(frame_);
    state_->scope = scope;
  }
  const auto deadline = Clock::now() + kNavigationLimit;
  auto navigated = devtools_.call("Page.navigate", {{"url", address}}, session_, kNavigationLimit);
  if (!navigated) return fail(navigated.error());
  if (const std::string error = text_at(*navigated, "errorText"); !error.empty()) {
    std::lock_guard lock(state_->mutex);
    if (!state_->left_for.empty()) return fail("it leads outside the crawl's scope, to " + state_->left_for);
    return fail(error);
  }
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
                             {"maxDataUrl", 0}, {"dataBudget", 0},       {"maxStyled", 0},
                             {"maxNamed", 0},   {"maxScriptText", 0}};
    auto links =
        evaluate(devtools_, session_, context,
                 "(" + std::string(scripts::kCollect) + ")(" + links_only.dump() + ")", kCollectLimit);
    if (links) shown(std::move(read_collected(*links, *state_, 0).page));
  }

  const auto scrolled = scroll_through(context);
  // The dwell holds even for a page whose network never goes quiet.
  (void)wait_for_quiet(*state_, load_time + kMinDwell,
                       scrolled.quiet == Quiet::Reached ? kSettledQuiet : kQuietWindow,
                       std::max(scrolled.quiet_by, load_time + kMinDwell));
  check_doubtful_bodies();

  const json collect_limits = {{"maxImages", max_images},   {"maxLinks", kMaxLinks},
                               {"maxUrl", kMaxUrl},         {"maxDataUrl", kMaxDataUrl},
                               {"dataBudget", kDataBudget}, {"maxStyled", kMaxStyled},
                               {"maxNamed", kMaxNamed},     {"maxScriptText", kMaxScriptText}};
  auto collected =
      evaluate(devtools_, session_, context,
               "(" + std::string(scripts::kCollect) + ")(" + collect_limits.dump() + ")", kCollectLimit);
  if (!collected) return fail(collected.error());
  auto [page, unchecked] = read_collected(*collected, *state_, max_images);
  for (auto& url : answering_pictures(context, std::move(unchecked))) page.images.push_back(std::move(url));
  return page;
}

// Of `addresses`, those that answer with a picture, asked for from the page's own context.
// Any failure keeps the address out: only pictures that answer are worth reporting.
std::vector<std::string> Tab::answering_pictures(int context, std::vector<std::string> addresses) {
  std::vector<std::string> pictures;
  if (addresses.empty()) return pictures;
  const json arguments = {addresses, kParallelChecks, kCheckHead, kCheckBudget.count()};
  const std::string call = arguments.dump();
  auto heads = evaluate(devtools_, session_, context,
                        "(" + std::string(scripts::kCheck) + ")(" + call.substr(1, call.size() - 2) + ")",
                        kCheckBudget + kCommandLimit);
  if (!heads || !heads->is_array() || heads->size() != addresses.size()) return pictures;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const json& answer = (*heads)[i];
    if (answer.is_boolean() && answer.get<bool>()) {
      pictures.push_back(std::move(addresses[i]));
      continue;
    }
    if (!answer.is_string()) continue;
    const auto bytes = text::decode_base64(answer.get<std::string>());
    if (!bytes) continue;
    const std::span head(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    if (sniff_image_format(head).has_value()) pictures.push_back(std::move(addresses[i]));
  }
  return pictures;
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
    // Enough of the body for any signature, and for an SVG's root tag behind its prolog.
    std::string head = text_at(*body, "body").substr(0, kDoubtfulHead);
    if (body->value("base64Encoded", false)) head = text::decode_base64(head).value_or(std::string());
    const std::span bytes(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    if (sniff_image_format(bytes).has_value()) continue;
    std::lock_guard lock(state_->mutex);
    state_->fail_request(request);
  }
}

Result<std::unique_ptr<Tab>> open_guarded(DevTools& devtools) {
  try {
    return Tab::open(devtools);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Result<PageData> visit_guarded(DevTools& devtools, std::unique_ptr<Tab>& tab, const std::string& address,
                               std::size_t max_images, const std::optional<CrawlScope>& scope,
                               const LinksShown& shown) {
  try {
    if (!tab) {
      auto opened = Tab::open(devtools);
      if (!opened) return fail(opened.error());
      tab = std::move(*opened);
    }
    auto page = tab->visit(address, max_images, shown, scope);
    if (!page) tab.reset();
    return page;
  } catch (const std::exception& error) {
    tab.reset();
    return fail(error.what());
  }
}

}  // namespace gd::extractor
