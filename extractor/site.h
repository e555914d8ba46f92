// Which addresses the crawler accepts and which pages it follows: web addresses only, within
// the crawl's scope, decided from the start page as the browser finally shows it.
#pragma once

#include <string>
#include <string_view>

namespace gd::extractor {

// True for an http:// or https:// address (any letter case) with something after the scheme.
bool is_web_address(std::string_view address);

// The address without its fragment: "#..." names a place in a page, not another page.
std::string without_fragment(std::string_view address);

// The key two hosts of one site share: lower case, without a leading "www.".
std::string site_key(std::string_view host);

// The host's registrable domain by the Public Suffix List, private suffixes included
// ("a.example.co.uk" -> "example.co.uk", "a.github.io" -> "a.github.io"); empty for an IP
// address, a public suffix itself or a host under no known suffix.
std::string registrable_domain(std::string_view host);

// Whether following a link could end a sign-in or change the account: its path, query or text
// names logging or signing out, deleting, removing or unsubscribing, in English, German, French
// or Spanish. Separators, letter case and percent-escapes do not hide a word.
bool ends_session(std::string_view address, std::string_view text);

enum class Scope {
  Host,    // the start host, with or without "www.", its scheme and port
  Site,    // every host of the start host's registrable domain
  Folder,  // addresses of the start host, scheme and port under the start page's folder
};

class CrawlScope {
 public:
  // `address` and `host` of the start page after redirects; both as the browser writes them.
  CrawlScope(Scope scope, std::string_view address, std::string_view host);

  bool admits(std::string_view address, std::string_view host) const;
  // The same, the host read from `address` (a browser-serialised web address).
  bool admits(std::string_view address) const;

 private:
  Scope scope_;
  std::string host_key_;
  std::string origin_;  // Host and Folder: scheme and port of the start page
  std::string domain_;  // Site only; empty falls back to the host rule
  std::string folder_;  // Folder only: the start path up to its last "/"
};

}  // namespace gd::extractor
