/*
 * Turns the sidecar's argument list into Options, refusing unknown, repeated or malformed
 * arguments with a message that names the argument. One pass files each option into its own
 * optional or flag, so a repeat is caught the second time it is seen. Only after the pass are the
 * required options checked, in a fixed order: --clear-profile first, then --sign-in, then an
 * ordinary crawl.
 */
#include "cli.h"

#include <charconv>
#include <optional>

namespace gd::extractor {
namespace {

// Accepts only a plain decimal number filling the whole text: from_chars stops at the first
// non-digit, so "12x" leaves stop short of end and fails, and for an unsigned value it refuses a
// sign and anything too large to fit. Zero and values above cap are refused too, so "--max-pages
// 1001" against a cap of 1000 fails.
Result<unsigned> parse_limit(const std::string& option, const std::string& text, unsigned cap) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > cap) {
    return fail(option + " takes a whole number from 1 to " + std::to_string(cap) + ", not '" + text + "'");
  }
  return value;
}

// The names match exactly, so "Host" or "HOST" is refused.
Result<Scope> parse_scope(const std::string& text) {
  if (text == "host") return Scope::Host;
  if (text == "site") return Scope::Site;
  if (text == "folder") return Scope::Folder;
  return fail("--scope takes host, site or folder, not '" + text + "'");
}

}  // namespace

std::string usage_text() {
  return "usage: extractor --url URL --max-pages N --max-images N --headless|--headed --chrome-path PATH";
}

Result<Options> parse_command_line(const std::vector<std::string>& args) {
  std::optional<std::string> url;
  std::optional<std::string> browser_path;
  std::optional<unsigned> max_pages;
  std::optional<unsigned> max_images;
  std::optional<Window> window;
  std::optional<Scope> scope;
  std::optional<std::string> profile;
  bool sign_in = false;
  bool clear_profile = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--headless" || arg == "--headed") {
      if (window) return fail("the window mode is given twice: " + arg);
      window = arg == "--headless" ? Window::Headless : Window::Headed;
      continue;
    }
    if (arg == "--sign-in" || arg == "--clear-profile") {
      // Both flags share one path through a reference, so a repeat of either is refused the same
      // way.
      bool& flag = arg == "--sign-in" ? sign_in : clear_profile;
      if (flag) return fail(arg + " is given twice");
      flag = true;
      continue;
    }
    // Only these six options take a value; any other word, including a stray value with no option
    // before it, is refused here.
    if (arg != "--url" && arg != "--max-pages" && arg != "--max-images" && arg != "--chrome-path" &&
        arg != "--scope" && arg != "--profile") {
      return fail("unknown argument '" + arg + "'");
    }
    if (i + 1 == args.size()) return fail(arg + " needs a value");
    // The value is consumed by ++i, so it is never read as an option, even when it starts with
    // dashes: "--url --headless" sets the address to "--headless".
    const std::string& value = args[++i];
    if (arg == "--url") {
      if (url) return fail("--url is given twice");
      url = value;
    } else if (arg == "--chrome-path") {
      if (browser_path) return fail("--chrome-path is given twice");
      browser_path = value;
    } else if (arg == "--profile") {
      if (profile) return fail("--profile is given twice");
      if (value.empty()) return fail("--profile needs a folder");
      profile = value;
    } else if (arg == "--scope") {
      if (scope) return fail("--scope is given twice");
      auto parsed = parse_scope(value);
      if (!parsed) return fail(parsed.error());
      scope = *parsed;
    } else {
      // The reference picks which optional this pass fills, and the cap chosen below must follow
      // the same choice.
      auto& slot = arg == "--max-pages" ? max_pages : max_images;
      if (slot) return fail(arg + " is given twice");
      auto limit = parse_limit(arg, value, arg == "--max-pages" ? kPageLimitCap : kImageLimitCap);
      if (!limit) return fail(limit.error());
      slot = *limit;
    }
  }
  // Checked before anything else, so --clear-profile needs nothing but --profile; --url, limits
  // and window mode given beside it pass the loop's checks and are then ignored.
  if (clear_profile) {
    if (!profile) return fail("--clear-profile needs --profile");
    Options options;
    options.purpose = Purpose::ClearProfile;
    options.profile = *profile;
    return options;
  }
  if (!url) return fail("--url is missing");
  if (sign_in) {
    if (!profile) return fail("--sign-in needs --profile");
    if (!browser_path) return fail("--chrome-path is missing");
    // Signing in fixes both limits at 1, a visible window and host scope; any --max-pages,
    // --max-images, window mode or --scope given is ignored.
    return Options{Purpose::SignIn, *url, 1, 1, Window::Headed, *browser_path, Scope::Host, *profile};
  }
  if (!max_pages) return fail("--max-pages is missing");
  if (!max_images) return fail("--max-images is missing");
  if (!window) return fail("--headless or --headed is missing");
  if (!browser_path) return fail("--chrome-path is missing");
  // Without --scope the crawl stays on the start host, and without --profile the profile is left
  // empty.
  return Options{
      Purpose::Crawl,      *url, *max_pages, *max_images, *window, *browser_path, scope.value_or(Scope::Host),
      profile.value_or("")};
}

}  // namespace gd::extractor
