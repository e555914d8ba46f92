#include "site.h"

#include <libpsl.h>

#include "common/text.h"

namespace gd::extractor {
namespace {

// The browser writes IPv4 hosts in dotted decimal and IPv6 ones in brackets. The list's
// default rule would make "0.1" the domain of 127.0.0.1 and of 10.0.0.1 alike.
bool is_ip_address(std::string_view host) {
  return host.starts_with('[') || host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The path of a WHATWG-serialised http(s) address, without query and fragment.
std::string_view path_of(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path_start = address.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return "/";
  const auto path = address.substr(path_start);
  return path.substr(0, path.find_first_of("?#"));
}

// The newest list of the system's and the library's own; loaded once, read-only afterwards.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

bool is_web_address(std::string_view address) {
  if (text::starts_with_ascii_ci(address, "https://")) return address.size() > 8;
  if (text::starts_with_ascii_ci(address, "http://")) return address.size() > 7;
  return false;
}

std::string without_fragment(std::string_view address) {
  return std::string(address.substr(0, address.find('#')));
}

std::string site_key(std::string_view host) {
  std::string key = text::ascii_lower(host);
  if (key.starts_with("www.")) key.erase(0, 4);
  return key;
}

std::string registrable_domain(std::string_view host) {
  const std::string name = text::ascii_lower(host);
  if (name.empty() || is_ip_address(name) || suffix_list() == nullptr) return {};
  const char* domain = psl_registrable_domain(suffix_list(), name.c_str());
  return domain != nullptr ? std::string(domain) : std::string();
}

CrawlScope::CrawlScope(Scope scope, std::string_view address, std::string_view host)
    : scope_(scope), host_key_(site_key(host)) {
  if (scope_ == Scope::Site) domain_ = registrable_domain(host);
  if (scope_ == Scope::Folder) {
    const auto path = path_of(address);
    const auto slash = path.rfind('/');
    folder_ = slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash + 1));
  }
}

bool CrawlScope::admits(std::string_view address, std::string_view host) const {
  if (host_key_.empty()) return false;
  if (scope_ == Scope::Site && !domain_.empty()) return registrable_domain(host) == domain_;
  if (site_key(host) != host_key_) return false;
  return scope_ != Scope::Folder || path_of(address).starts_with(folder_);
}

}  // namespace gd::extractor
