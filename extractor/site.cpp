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

// The authority of a web address: what lies between "://" and the path, query or fragment,
// without user info.
std::string_view authority_of(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto authority = address.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

// The host of a web address as the browser writes it, IPv6 in brackets.
std::string_view host_in(std::string_view address) {
  const auto authority = authority_of(address);
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// Scheme and port, the port the scheme's default where none is written ("http:80"): with the
// host, what makes an origin (RFC 6454, section 4).
std::string scheme_and_port(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::string scheme = text::ascii_lower(address.substr(0, scheme_end));
  const auto authority = authority_of(address);
  const auto host_end = authority.starts_with('[') ? authority.find(']') : 0;
  const auto colon = host_end == std::string_view::npos ? host_end : authority.find(':', host_end);
  std::string port(colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1));
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + ":" + port;
}

// The newest list of the system's and the library's own; loaded once, read-only afterwards.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

// Lower-case letters and digits of `text` only, so that "Log out", "log-out" and "LOGOUT" read
// alike. Bytes of UTF-8 sequences are kept, the capitals of Latin-1 letters (U+00C0 to U+00DE
// but for U+00D7) folded to their small forms.
std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      out.push_back(static_cast<char>(c));
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (c == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
        out.push_back(static_cast<char>(next + 0x20));
        ++i;
      }
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + ('a' - 'A')));
    }
  }
  return out;
}

// Words, in compact form (UTF-8), of links that sign out, delete, remove or unsubscribe.
constexpr std::string_view kSessionEnders[] = {
    // English
    "logout", "logoff", "signout", "signoff", "delete", "remove", "unsubscribe",
    // German
    "abmelden", "abmeldung", "auslogg", "löschen", "loeschen", "entfernen", "abbestellen", "austragen",
    // French
    "déconnexion", "deconnexion", "déconnecter", "deconnecter", "supprimer", "suppression", "retirer",
    "désabonner", "desabonner", "désinscri", "desinscri",
    // Spanish
    "cerrarsesión", "cerrarsesion", "eliminar", "borrar", "quitar", "desuscrib", "dardebaja", "darsedebaja",
    "cancelarsuscrip"};

}  // namespace

bool ends_session(std::string_view address, std::string_view text) {
  std::string_view rest;
  if (const auto scheme_end = address.find("://"); scheme_end != std::string_view::npos) {
    const auto local = address.find_first_of("/?#", scheme_end + 3);
    if (local != std::string_view::npos) rest = address.substr(local);
  }
  rest = rest.substr(0, rest.find('#'));
  const std::string where = compact(text::percent_decode(rest));
  const std::string what = compact(text);
  // "Salir" (leave) is too short to look for inside other words.
  if (what == "salir") return true;
  for (const auto word : kSessionEnders) {
    if (where.find(word) != std::string::npos || what.find(word) != std::string::npos) return true;
  }
  return false;
}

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
  if (scope_ != Scope::Site) origin_ = scheme_and_port(address);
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
  // Another scheme or port is another origin, whose cookies and answers are not the start page's.
  if (scope_ != Scope::Site && scheme_and_port(address) != origin_) return false;
  return scope_ != Scope::Folder || path_of(address).starts_with(folder_);
}

bool CrawlScope::admits(std::string_view address) const { return admits(address, host_in(address)); }

}  // namespace gd::extractor
