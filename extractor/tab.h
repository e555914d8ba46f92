// One browser tab, kept for page after page: it loads a page, scrolls through it so that lazy
// content loads, and collects the page's pictures and links. What counts as a picture is decided
// in the page by the collector, extractor/js/collect.js (the elements, attributes and style
// properties it reads); the tab adds the pictures seen only on the network and drops the
// addresses the browser fetched and got no picture from.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "devtools.h"
#include "site.h"

namespace gd::extractor {

// How long one DevTools command may take before the tab or the crawl gives up on it.
inline constexpr std::chrono::milliseconds kCommandLimit{10'000};

// The string at `key` of a DevTools message's object; empty when missing or of another type.
std::string text_at(const nlohmann::json& object, const char* key);

struct Link {
  std::string address;
  std::string host;
  std::string text;  // what the link shows, shortened
  bool nofollow = false;
};

struct PageData {
  std::string address;
  std::string host;
  std::vector<std::string> images;
  std::vector<Link> links;
};

// Told a page's links as soon as it has loaded, long before its images are all known.
using LinksShown = std::function<void(PageData)>;

namespace detail {
struct TabState;
}

class Tab {
 public:
  static Result<std::unique_ptr<Tab>> open(DevTools& devtools);
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;
  ~Tab();

  // With a scope, a document of the page that would leave it (a redirect, a script's navigation)
  // is stopped before it loads, and the visit fails.
  Result<PageData> visit(const std::string& address, std::size_t max_images, const LinksShown& shown,
                         const std::optional<CrawlScope>& scope);

 private:
  struct Scrolled;

  Tab(DevTools& devtools, std::string target);
  Result<void> attach();
  Scrolled scroll_through(int context);
  void check_doubtful_bodies();
  std::vector<std::string> answering_pictures(int context, std::vector<std::string> addresses);

  DevTools& devtools_;
  std::string target_;
  std::string session_;
  std::string frame_;
  std::shared_ptr<detail::TabState> state_;
};

// Visits `address` in `tab`, opening one first if there is none. A tab that failed is closed:
// whatever state it was left in must not spill into the next page. Neither throws.
Result<std::unique_ptr<Tab>> open_guarded(DevTools& devtools);
Result<PageData> visit_guarded(DevTools& devtools, std::unique_ptr<Tab>& tab, const std::string& address,
                               std::size_t max_images, const std::optional<CrawlScope>& scope,
                               const LinksShown& shown = {});

}  // namespace gd::extractor
