// Which addresses the crawler accepts and which links it follows.
#include <gtest/gtest.h>

#include "site.h"

namespace gd::extractor {
namespace {

// One admission question: a scope, its start page, a candidate link and the expected answer.
struct ScopeCase {
  Scope scope;
  const char* start;  // the start page's address after redirects
  const char* link;
  bool admitted;
};

std::string host_of(const std::string& address) {
  const auto start = address.find("://") + 3;
  return address.substr(start, address.find_first_of(":/", start) - start);
}

// Table-driven; each row also checks that a scope admits its own start page.
TEST(ExtractorScope, AdmitsTheLinksOfItsScope) {
  const ScopeCase cases[] = {
      // The host, with or without "www.", in any letter case.
      {Scope::Host, "https://example.com/", "https://example.com/a", true},
      {Scope::Host, "https://example.com/", "https://www.example.com/a", true},
      {Scope::Host, "https://www.example.com/", "https://WWW.Example.COM/a", true},
      {Scope::Host, "https://example.com/", "https://cdn.example.com/a", false},
      {Scope::Host, "https://example.com/", "https://notexample.com/a", false},
      {Scope::Host, "https://example.com/", "https://wwwexample.com/a", false},
      {Scope::Host, "https://www.example.com/", "https://www.www.example.com/a", false},
      {Scope::Host, "http://127.0.0.1:8080/", "http://127.0.0.1:8080/a", true},
      // Another port or scheme is another origin; the default port may be written or not.
      {Scope::Host, "http://127.0.0.1:8080/", "http://127.0.0.1:9090/a", false},
      {Scope::Host, "http://127.0.0.1:8080/", "http://127.0.0.1/a", false},
      {Scope::Host, "https://example.com/", "http://example.com/a", false},
      {Scope::Host, "https://example.com/", "https://example.com:443/a", true},
      {Scope::Host, "https://example.com/", "https://user:pw@example.com:8443/a", false},
      {Scope::Host, "http://[::1]:8080/", "http://[::1]:8080/a", true},
      {Scope::Host, "http://[::1]:8080/", "http://[::1]:8081/a", false},
      {Scope::Folder, "http://127.0.0.1:8080/docs/", "http://127.0.0.1:8081/docs/a", false},
      {Scope::Site, "https://docs.example.com/", "http://cdn.example.com:8080/x", true},
      {Scope::Host, "http://127.0.0.1/", "http://localhost/a", false},
      // The registrable domain, by the public suffix list, its private section included.
      {Scope::Site, "https://a.example.co.uk/", "https://b.example.co.uk/x", true},
      {Scope::Site, "https://a.example.co.uk/", "https://example.co.uk/x", true},
      {Scope::Site, "https://example.co.uk/", "https://other.co.uk/x", false},
      {Scope::Site, "https://example.co.uk/", "https://co.uk/x", false},
      {Scope::Site, "https://docs.example.com/", "https://cdn.example.com/x", true},
      {Scope::Site, "https://docs.example.com/", "https://example.org/x", false},
      {Scope::Site, "https://alice.github.io/", "https://bob.github.io/x", false},
      {Scope::Site, "https://alice.github.io/", "https://docs.alice.github.io/x", true},
      {Scope::Site, "https://alice.github.io/", "https://github.io/x", false},
      // Hosts without a registrable domain keep to the host rule.
      {Scope::Site, "http://127.0.0.1/", "http://10.0.0.1/x", false},
      {Scope::Site, "http://127.0.0.1/", "http://127.0.0.1/x", true},
      {Scope::Site, "http://localhost/", "http://localhost/x", true},
      {Scope::Site, "http://localhost/", "http://other.localhost/x", false},
      // The start page's folder.
      {Scope::Folder, "https://example.com/docs/guide/index.html", "https://example.com/docs/guide/b.html",
       true},
      {Scope::Folder, "https://example.com/docs/guide/index.html", "https://www.example.com/docs/guide/c/d",
       true},
      {Scope::Folder, "https://example.com/docs/guide/index.html", "https://example.com/docs/other.html",
       false},
      {Scope::Folder, "https://example.com/docs/guide/index.html", "https://example.com/docs/guidebook",
       false},
      {Scope::Folder, "https://example.com/docs/guide/", "https://example.com/docs/guide/?page=2", true},
      {Scope::Folder, "https://example.com/docs/guide/", "https://other.com/docs/guide/", false},
      {Scope::Folder, "https://example.com/docs?x=/a/b/", "https://example.com/anything", true},
      {Scope::Folder, "https://example.com", "https://example.com/anything", true},
  };
  for (const auto& c : cases) {
    // The scope is shown as its enum value, since Scope has no printer for gtest.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.scope)) + " " + c.start + " -> " + c.link);
    // The scope is built from the start address and its host; admits likewise takes the link and
    // its host.
    const CrawlScope scope(c.scope, c.start, host_of(c.start));
    EXPECT_EQ(scope.admits(c.link, host_of(c.link)), c.admitted);
    // Holds even in Folder scope, where the start page may be a file such as index.html and not a
    // folder.
    EXPECT_TRUE(scope.admits(c.start, host_of(c.start)));
  }
}

// The one-argument admits finds the host itself: a ':' in the query is not taken for a port, and
// with userinfo the host is the part after '@', so the name before it neither admits nor blocks a
// link.
TEST(ExtractorScope, ReadsTheHostFromTheAddressWhenNoneIsGiven) {
  const CrawlScope scope(Scope::Host, "http://127.0.0.1:8080/", "127.0.0.1");
  EXPECT_TRUE(scope.admits("http://127.0.0.1:8080/a?b=c:d"));
  EXPECT_FALSE(scope.admits("http://localhost:8080/a"));
  EXPECT_FALSE(scope.admits("http://evil.example@localhost:8080/a"));
  EXPECT_TRUE(scope.admits("http://evil.example@127.0.0.1:8080/a"));
  // A bracketed IPv6 host is passed with its brackets, and only the same address is admitted.
  const CrawlScope six(Scope::Host, "http://[::1]:8080/", "[::1]");
  EXPECT_TRUE(six.admits("http://[::1]:8080/a"));
  EXPECT_FALSE(six.admits("http://[::2]:8080/a"));
}

// The public suffix plus one more label, in lower case; empty when the host is itself a suffix, an
// IP literal or empty. github.io sits in the list's private section, so alice.github.io is
// registrable on its own.
TEST(ExtractorScope, RegistrableDomainFollowsThePublicSuffixList) {
  EXPECT_EQ(registrable_domain("a.b.example.co.uk"), "example.co.uk");
  EXPECT_EQ(registrable_domain("Docs.Example.COM"), "example.com");
  EXPECT_EQ(registrable_domain("alice.github.io"), "alice.github.io");
  EXPECT_EQ(registrable_domain("co.uk"), "");
  EXPECT_EQ(registrable_domain("192.168.1.1"), "");
  EXPECT_EQ(registrable_domain("[::1]"), "");
  EXPECT_EQ(registrable_domain(""), "");
}

// Only http and https count, in any letter case, and only with something after "://".
TEST(ExtractorSite, OnlyHttpAndHttpsAreWebAddresses) {
  EXPECT_TRUE(is_web_address("https://example.com/"));
  EXPECT_TRUE(is_web_address("HTTP://example.com"));
  EXPECT_FALSE(is_web_address("http://"));
  EXPECT_FALSE(is_web_address("https://"));
  EXPECT_FALSE(is_web_address("example.com"));
  EXPECT_FALSE(is_web_address("ftp://example.com/"));
  EXPECT_FALSE(is_web_address("javascript:alert(1)"));
  EXPECT_FALSE(is_web_address(""));
}

// Matches words for signing out, deleting, removing and unsubscribing in several languages and
// letter cases, in the path, in the query after percent-decoding (un%73ubscribe reads as
// unsubscribe), or in the link text. The host and the fragment are ignored, and the path segment
// "salir-de-casa" and the text "Salir de casa" do not match although "Salir" alone does.
TEST(ExtractorSite, LinksThatCouldEndASignInAreKnownByPathQueryOrText) {
  struct Case {
    const char* address;
    const char* text;
    bool ends;
  };
  const Case cases[] = {
      {"https://example.com/account/logout", "Account", true},
      {"https://example.com/auth/Sign-Out?next=/", "", true},
      {"https://example.com/user?action=log_off", "", true},
      {"https://example.com/a?do=un%73ubscribe", "", true},
      {"https://example.com/album/7/delete", "", true},
      {"https://example.com/cart", "Remove item", true},
      {"https://example.com/x", "Log out", true},
      {"https://example.com/x", "Abmelden", true},
      {"https://example.com/x", "Konto löschen", true},
      {"https://example.com/x", "Se DÉCONNECTER", true},
      {"https://example.com/x", "Se désabonner", true},
      {"https://example.com/x", "Cerrar sesión", true},
      {"https://example.com/x", "Salir", true},
      {"https://example.com/x", "Darse de baja", true},
      // Nothing of the kind, and the host is no part of the question.
      {"https://logout.example.com/gallery?page=2", "Next", false},
      {"https://example.com/blog/salir-de-casa", "Salir de casa", false},
      {"https://example.com/gallery#delete", "Photos", false},
      {"https://example.com/", "", false},
  };
  for (const auto& c : cases) {
    // The trace shows the address and the quoted link text, so an empty text is still visible.
    SCOPED_TRACE(std::string(c.address) + " \"" + c.text + "\"");
    EXPECT_EQ(ends_session(c.address, c.text), c.ends);
  }
}

// Everything from the first '#' is dropped, so "#x#y" goes as a whole while the query stays; an
// address without '#' comes back unchanged.
TEST(ExtractorSite, FragmentNamesAPlaceNotAPage) {
  EXPECT_EQ(without_fragment("https://example.com/a#top"), "https://example.com/a");
  EXPECT_EQ(without_fragment("https://example.com/a?q=1#x#y"), "https://example.com/a?q=1");
  EXPECT_EQ(without_fragment("https://example.com/a"), "https://example.com/a");
}

}  // namespace
}  // namespace gd::extractor
