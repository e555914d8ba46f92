/*
 * Turns a UTF-8 URL string, optionally resolved against a base Url, into a Url record, and
 * serialises records back to text. parse() first cleans the input in preprocess. A Parser then
 * walks it one code point at a time through a State machine, filling a Url and a shared code-point
 * buffer. Host text goes through parse_host, which picks IPv6, opaque-host, IPv4 or IDNA domain
 * handling. Path, query, fragment and userinfo characters are percent-encoded with the matching
 * EncodeSet as they are appended, and href() and pathname() rebuild the text from the fields.
 */
#include "url/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "common/text.h"

namespace gd::url {
namespace {

// Sentinel for reading past either end of the input; it lies outside the Unicode range, so no
// decoded code point equals it.
constexpr char32_t kEof = 0xFFFFFFFF;

using text::append_utf8;
using text::decode_utf8;
using text::encode_utf8;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Expects a character already accepted by is_ascii_hex: 'B' is lowered to 'b' and gives 11; other
// characters give meaningless values.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(text::ascii_lower(c) - 'a') + 10;
}

// ---- Percent-encoding (§1.3) ------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Every code point below 0x20 or above 0x7E is encoded in every set, so non-ASCII text always
// leaves as %XX bytes; each set then adds its own ASCII punctuation.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    // The range '[' to ']' covers '[', backslash and ']'.
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

// Writes one byte as '%' and two upper-case hex digits, so 0xE9 becomes "%E9".
void percent_encode_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

// Characters outside the set are printable ASCII, so the narrowing cast loses nothing; others are
// written as percent-encoded UTF-8 bytes, so U+00E9 becomes "%C3%A9".
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (char b : bytes) percent_encode_byte(out, static_cast<unsigned char>(b));
}

// ---- Schemes ------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Only http, https, ws, wss and ftp have a default port; for file and non-special schemes the port
// state never drops a port as default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---- Hosts (§3) --------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also reject every C0 control, '%' and DEL; parse_host applies this to the ASCII result
// of IDNA.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part: "" gives one empty part, "a." gives "a" and "", "a..b" gives
// "a", "" and "b". The views point into text, which must outlive the result.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// §3.5 IPv4 number parser. Values past 2^32 saturate: every caller rejects them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // The prefix picks the radix: "0x1F" reads in base 16 as 31, "017" in base 8 as 15, and a lone
  // "0" stays decimal. A bare "0x" leaves no digits and yields 0.
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix != 16 && c >= '0' && c < '0' + radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Clamping keeps the running value from wrapping on long inputs; any clamped value is above
    // every limit parse_ipv4 accepts.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    // A host that is only "" has no label to test.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n numbers the last may span 5 - n bytes, so a single number may use all 32 bits, and four
  // numbers leave it one byte.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  // Prints the four bytes from high to low in dotted decimal.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

// §3.5 IPv6 parser and §3.6 serializer.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // compress is the piece index just after "::". In "1::2" the 1 fills piece 0, piece 1 stays
  // zero, compress is 2, and the 2 lands in piece 2 before being moved to the end.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  // A leading "::" must be complete; a single leading ':' fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four hex digits; a fifth digit is then neither '.', ':' nor the end, and fails
    // below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // An embedded IPv4 tail: the digits just read are reread as decimal. It needs two free pieces,
    // hence the limit of piece 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          // A number that starts with 0 may not have more digits, so "01" fails; each value must
          // also stay within 255.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A ':' must be followed by more input, so a trailing "1:" fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> best;
  // Starting best_len at 1 means a lone zero piece is never compressed, and the strict comparison
  // keeps the first of equal runs. [1,0,0,2,0,0,0,3] compresses the run at 4 and prints
  // "1:0:0:2::3".
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // At the compressed run, "::" is written when the run starts the address. Otherwise one ':'
    // joins the separator already written after the previous piece, and ignore0 skips the run's
    // remaining zeros.
    if (best && *best == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    // Prints hex without leading zeros; the loop still runs once for a zero piece, so it prints
    // "0".
    for (unsigned v = address[i]; v || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Deleter, so unique_ptr releases libidn2's output with idn2_free.
struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false, VerifyDnsLength=false
// (URL Standard §3.3 "domain to ASCII", beStrict false).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  // has_alabel is set by any label whose first four characters are "xn--" in any letter case; such
  // labels go through libidn2 even when all ASCII.
  bool has_alabel = false;
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-')
      has_alabel = true;
  std::string result;
  if (ascii && !has_alabel) {
    // The standard's shortcut: for such input UTS #46 amounts to ASCII lower-casing.
    result = text::ascii_lower(domain);
  } else {
    // libidn2 enforces DNS length limits on the whole name, which VerifyDnsLength=false
    // does not; labels are therefore converted one at a time. The three non-ASCII full
    // stops that UTS #46 maps to "." separate labels as well.
    std::string normalized;
    for (char32_t c : decode_utf8(domain))
      append_utf8(normalized, c == 0x3002 || c == 0xFF0E || c == 0xFF61 ? U'.' : c);
    bool first = true;
    for (auto label : split_dots(normalized)) {
      if (!first) result.push_back('.');
      first = false;
      // Empty labels pass through unchanged, so "a..b" keeps its double dot.
      if (label.empty()) continue;
      const std::string text(label);
      char* raw = nullptr;
      // Each label is NFC-normalised and converted with non-transitional processing; any libidn2
      // error rejects the whole host.
      const int rc = idn2_to_ascii_8z(text.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
      std::unique_ptr<char, Idn2Free> out(raw);
      if (rc != IDN2_OK || !out) return std::nullopt;
      result += out.get();
    }
  }
  // An empty result, such as from an empty host, is a failure.
  if (result.empty()) return std::nullopt;
  return result;
}

// §3.5 host parser.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  // A bracketed host is parsed as IPv6 from the text between the brackets; a missing closing ']'
  // fails.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of non-special schemes stay opaque: forbidden host code points fail, and anything
  // outside printable ASCII is percent-encoded.
  if (is_opaque) {
    std::string out;
    for (char32_t c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Percent-escapes are decoded from the UTF-8 bytes, and the result is decoded and re-encoded as
  // UTF-8 before IDNA.
  const std::string domain = encode_utf8(decode_utf8(text::percent_decode(encode_utf8(input))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Paths ---------------------------------------------------------------------------

bool is_windows_drive_letter(std::u32string_view s, bool normalized) {
  // normalized accepts only a letter followed by ':'; otherwise a letter followed by '|' counts
  // too. The byte overload below applies the same test.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_windows_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized && s[1] == '|'));
}

// True for "c:", "c:/x" or "c:?q"; false for "c:x", where the two characters are not a whole
// segment.
bool starts_with_windows_drive_letter(std::u32string_view rest) {
  if (rest.size() < 2 || !is_windows_drive_letter(rest.substr(0, 2), false)) return false;
  if (rest.size() == 2) return true;
  const char32_t c = rest[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return text::ascii_lower(x) == text::ascii_lower(y);
         });
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
  if (!url.path.empty()) url.path.pop_back();
}

// ---- The basic URL parser (§4.4) -----------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment
};

// Trims leading and trailing code points up to U+0020, then removes every tab, LF and CR inside.
// The reverse search stops at first, so all-blank input yields an empty string.
std::u32string preprocess(std::string_view input) {
  std::u32string cps = decode_utf8(input);
  auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  const auto first = std::find_if_not(cps.begin(), cps.end(), is_c0_or_space);
  const auto last = std::find_if_not(cps.rbegin(), std::make_reverse_iterator(first), is_c0_or_space).base();
  std::u32string out;
  out.reserve(static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it)
    if (*it != 0x09 && *it != 0x0A && *it != 0x0D) out.push_back(*it);
  return out;
}

// Runs the state machine over one preprocessed input; run() moves url_ out, so each Parser is used
// once.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
    // The pointer may step one before the start ("decrease pointer by 1" at 0), hence
    // the signed index.
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    // States that must reread a character call back(), and the loop's ++p_ brings it round again.
    // The loop stops only after a step leaves p_ at or past the end, so a state that backs up on
    // kEof sees kEof again in its next state.
    for (;; ++p_) {
      const char32_t c = (p_ >= 0 && p_ < end) ? input_[static_cast<std::size_t>(p_)] : kEof;
      if (!step(c)) return std::nullopt;
      if (p_ >= end) break;
    }
    return std::move(url_);
  }

 private:
  // remaining() is the text after the current code point, and from_pointer() includes it; both are
  // empty past the end.
  std::u32string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  std::u32string_view from_pointer() const {
    const auto at = static_cast<std::size_t>(p_);
    return at < input_.size() ? std::u32string_view(input_).substr(at) : std::u32string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool base_has_opaque_path() const { return base_ && base_->opaque_path.has_value(); }
  void back() { --p_; }

  // Handles one code point in the current state; returning false makes the whole parse fail.
  bool step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(text::ascii_lower(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          back();
        }
        return true;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(text::ascii_lower(c));
        } else if (c == ':') {
          url_.scheme = encode_utf8(buffer_);
          buffer_.clear();
          // A special scheme equal to the base's may still be relative, as "http:foo" against an
          // http base.
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining()[0] == '/') {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = std::string();
            state_ = State::OpaquePath;
          }
        } else {
          // No ':' ended the scheme, so the whole input is reread without a scheme: p_ of -1
          // becomes 0 after the loop's increment. Input that ends in this state takes the same
          // route.
          buffer_.clear();
          state_ = State::NoScheme;
          p_ = -1;
        }
        return true;

      case State::NoScheme:
        // Without a base nothing can be resolved. A base with an opaque path accepts only a lone
        // fragment, as "#f" against "mailto:x".
        if (!base_ || (base_has_opaque_path() && c != '#')) return false;
        if (base_has_opaque_path() && c == '#') {
          url_.scheme = base_->scheme;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (base_->scheme != "file") {
          state_ = State::Relative;
          back();
        } else {
          state_ = State::File;
          back();
        }
        return true;

      case State::SpecialRelativeOrAuthority:
        // "//" after a scheme matching the base's starts an authority; anything else resolves
        // against the base.
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          back();
        }
        return true;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          back();
        }
        return true;

      case State::Relative:
        // A '/' or special backslash keeps only the base scheme. Otherwise authority, path and
        // query are copied from the base, then replaced by whatever part the input starts with.
        url_.scheme = base_->scheme;
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::Path;
            back();
          }
        }
        return true;

      case State::RelativeSlash:
        // After one slash, a second one (or a backslash for special schemes) starts an authority.
        // Otherwise the path is rooted and keeps the base's authority.
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copy_authority_from_base();
          state_ = State::Path;
          back();
        }
        return true;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // Consumes "//" when both slashes are there; otherwise the character is reread. The
        // ignore-slashes state then skips any slashes or backslashes, so "http:/host" still finds
        // its host.
        if (c == '/' && !remaining().empty() && remaining()[0] == '/')
          ++p_;
        else
          back();
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          back();
        }
        return true;

      case State::Authority:
        // Each '@' turns the buffered text into userinfo, and the first ':' splits username from
        // password. A second '@' adds "%40" before the buffer, so "a@b@h" yields username "a%40b".
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t cp : buffer_) {
            if (cp == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, cp, EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::Host:
        // A ':' inside brackets belongs to an IPv6 address, not a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The terminator is reread by the path-start state.
          back();
          // A special URL with an empty host fails.
          if (special() && buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(c);
        }
        return true;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer_) {
              port = port * 10 + (d - '0');
              if (port > 65535) return false;
            }
            if (default_port(url_.scheme) == port)
              url_.port.reset();
            else
              url_.port = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state_ = State::PathStart;
          back();
        } else {
          return false;
        }
        return true;

      case State::File:
        // file URLs always get a host, which stays empty until one is found.
        url_.scheme = "file";
        url_.host = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // A reference starting with a drive letter, like "C:/x", replaces the base path; any
            // other reference resolves like a relative path.
            if (!starts_with_windows_drive_letter(from_pointer()))
              shorten_path(url_);
            else
              url_.path.clear();
            state_ = State::Path;
            back();
          }
        } else {
          state_ = State::Path;
          back();
        }
        return true;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_windows_drive_letter(base_->path[0], true))
              url_.path.push_back(base_->path[0]);
          }
          state_ = State::Path;
          back();
        }
        return true;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          back();
          if (is_windows_drive_letter(buffer_, false)) {
            // The drive-letter quirk: buffer is kept and read by the path state.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = std::string();
            state_ = State::PathStart;
          } else {
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            if (*host == "localhost") host->clear();
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::PathStart:
        // Special URLs consume one leading slash or backslash here. Non-special ones may instead
        // start a query or fragment, or end with an empty path.
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') back();
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') back();
        }
        return true;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          // The drive-letter quirk may leave raw code points in buffer_; they are a
          // letter and ":" or "|", all ASCII.
          std::string segment = path_buffer_.empty() ? encode_utf8(buffer_) : std::move(path_buffer_);
          buffer_.clear();
          path_buffer_.clear();
          // slash tells whether a separator ends the segment. A dot segment before a separator
          // adds nothing, while at the end it leaves an empty last segment, so "/a/b/.." and
          // "/a/." both give "/a/". The "%2e" spellings count as dots too.
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(segment)) {
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(segment) && !slash) {
            url_.path.emplace_back();
          } else if (!is_single_dot(segment)) {
            // The first segment of a file URL written as "C|" is stored as "C:".
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment, false))
              segment[1] = ':';
            url_.path.push_back(std::move(segment));
          }
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          }
        } else {
          // Code points left in buffer_ are moved ahead of the new ones, so the segment stays in
          // order.
          if (!buffer_.empty()) {
            path_buffer_ = encode_utf8(buffer_);
            buffer_.clear();
          }
          append_encoded(path_buffer_, c, EncodeSet::Path);
        }
        return true;

      case State::OpaquePath:
        if (c == '?' || c == '#' || c == kEof) {
          // Spaces that end an opaque path before its query or fragment are dropped,
          // as the Web Platform Tests data expects.
          while (!url_.opaque_path->empty() && url_.opaque_path->back() == ' ') url_.opaque_path->pop_back();
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          }
        } else {
          // Opaque paths only encode controls and non-ASCII; spaces and punctuation stay as they
          // are.
          append_encoded(*url_.opaque_path, c, EncodeSet::C0Control);
        }
        return true;

      case State::Query:
        if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe in queries.
          append_encoded(*url_.query, c, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;

      case State::Fragment:
        if (c != kEof) append_encoded(*url_.fragment, c, EncodeSet::Fragment);
        return true;
    }
    // Reached only for a state value outside the enum.
    return false;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Parses buffer_ as the host, opaque for non-special schemes, and clears it on success so the
  // port state starts empty.
  bool take_host() {
    auto host = parse_host(buffer_, !special());
    if (!host) return false;
    url_.host = std::move(host);
    buffer_.clear();
    return true;
  }

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t p_ = 0;
  // Shared scratch for scheme, userinfo, host and port text; each state that finishes with it
  // clears it.
  std::u32string buffer_;
  std::string path_buffer_;  // the path state's buffer, already percent-encoded
  // These persist across several '@' signs, so later userinfo appends to the same username or
  // password.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// An opaque path is returned as is. A segment list writes '/' before each segment, so ["a",""]
// gives "/a/" and an empty list gives "".
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// Userinfo is written only when a name or password is present, and the ':' only with a password.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// base is read only while parsing, so it only has to live for the call; any failure gives nullopt.
std::optional<Url> parse(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

}  // namespace gd::url
