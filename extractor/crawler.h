// Crawls a site breadth first in a browser driven over DevTools, several tabs at a time, and
// reports each page's images through Records.
#pragma once

#include <string>

#include "common/result.h"
#include "devtools.h"
#include "platform/browser_process.h"
#include "records.h"
#include "site.h"

namespace gd::extractor {

// A saved profile carries the user's sign-ins from one crawl to the next.
enum class Session { ThrowAway, Saved };

struct CrawlLimits {
  unsigned max_pages = 1;
  unsigned max_images = 1;
  Window window = Window::Headless;
  Scope scope = Scope::Host;
  Session session = Session::ThrowAway;
};

// Fails with the text of the "error" record: the browser cannot be driven or the start page
// cannot be loaded. A browser that goes away later ends the crawl early with what it found,
// which a notice and a stderr line say.
Result<void> crawl(DevTools& devtools, const std::string& start_address, const CrawlLimits& limits,
                   Records& records);

}  // namespace gd::extractor
