/*
 * Tests the download fetch layer against one local test server that the whole suite shares. A
 * table first pins the content-type rule. Each fetch test then builds its own DownloadClient and
 * calls gd::test::fetch_bytes, which returns a variant holding either the body string or a
 * FetchError whose kind says which stage failed. The fetch tests cover body bytes, the exact
 * request headers, the redirect limit, connection reuse and a table of failing and passing
 * responses. The server exists only between SetUpTestSuite and TearDownTestSuite.
 */
#include "download/fetch.h"

#include <gtest/gtest.h>

#include <memory>

#include "support.h"

namespace {

using gd::download::ContentTypeCheck;
using gd::download::DownloadClient;
using gd::download::FetchError;
using gd::download::FetchFailure;

// One row of the content-type table; an empty optional stands for a response that carries no
// Content-Type header at all.
struct ContentTypeCase {
  std::optional<std::string> value;
  bool accepted;
};

// gtest calls this overload to label a failing row, so the report shows the quoted header value or
// the words "no header".
void PrintTo(const ContentTypeCase& c, std::ostream* os) {
  *os << (c.value ? testing::PrintToString(*c.value) : "no header");
}

class ContentTypeRule : public testing::TestWithParam<ContentTypeCase> {};

// The rule is case-sensitive and needs "image/" at the very start, so "Image/PNG" and " image/png"
// are refused. "image/" alone and parameters after a semicolon pass. A missing or empty header
// passes, and so does a value holding a control byte or a byte above 0x7F. Yet "text/\thtml" is
// refused, so a tab does not make a value unreadable.
TEST_P(ContentTypeRule, AcceptsOnlyImageTypesOrUnreadableValues) {
  const auto& value = GetParam().value;
  // The function takes optional<string_view>, so the owned string is viewed in place; the
  // parameter outlives the call, which keeps the view valid.
  EXPECT_EQ(
      gd::download::is_image_content_type(value ? std::optional<std::string_view>(*value) : std::nullopt),
      GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContentTypeRule,
    testing::Values(ContentTypeCase{std::nullopt, true}, ContentTypeCase{"", true},
                    ContentTypeCase{"image/png", true}, ContentTypeCase{"image/svg+xml", true},
                    ContentTypeCase{"image/webp; charset=binary", true}, ContentTypeCase{"image/", true},
                    ContentTypeCase{"Image/PNG", false}, ContentTypeCase{"IMAGE/png", false},
                    ContentTypeCase{"text/html", false}, ContentTypeCase{"application/octet-stream", false},
                    ContentTypeCase{" image/png", false}, ContentTypeCase{"text/html\xE9", true},
                    ContentTypeCase{"text/html\x01", true}, ContentTypeCase{"text/\thtml", false}));

class Fetch : public testing::Test {
 protected:
  // The server is built once per suite; server() dereferences it, so it may only be called between
  // these two hooks.
  static void SetUpTestSuite() { server_ = std::make_unique<gd::test::DownloadServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static gd::test::DownloadServer& server() { return *server_; }

  // Each call makes a fresh client. A failed create is recorded together with its error text
  // before the value is taken.
  DownloadClient client() {
    auto created = DownloadClient::create();
    EXPECT_TRUE(created) << created.error();
    return std::move(created).value();
  }

 private:
  static inline std::unique_ptr<gd::test::DownloadServer> server_;
};

// The "bytes" query sets how long the served body is. Comparing against image_bytes with the same
// name and size (5000) proves the client returns every byte without change.
TEST_F(Fetch, ReturnsTheBodyBytesUnchanged) {
  auto c = client();
  auto result =
      gd::test::fetch_bytes(c, server().url("/image/photo.png?bytes=5000"), ContentTypeCheck::RequireImage);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), gd::test::image_bytes("photo.png", 5000));
}

TEST_F(Fetch, SendsTheBrowserUserAgentAndNoAddedHeaders) {
  auto c = client();
  auto result = gd::test::fetch_bytes(c, server().url("/headers"), ContentTypeCheck::Skip);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  const std::string head = std::get<std::string>(result);
  EXPECT_EQ(head,
            "Host: 127.0.0.1:" + std::to_string(server().port()) +
                "\nUser-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, "
                "like Gecko) Chrome/131.0.0.0 Safari/537.36\nAccept: */*\n\n");
}

// /redirect/N/ makes the server send N redirects before the image. Ten hops succeed and eleven
// fail as Transport, so the limit is exactly ten.
TEST_F(Fetch, FollowsRedirectsUpToTen) {
  auto c = client();
  auto ten = gd::test::fetch_bytes(c, server().url("/redirect/10/a.png"), ContentTypeCheck::RequireImage);
  ASSERT_TRUE(std::holds_alternative<std::string>(ten));
  EXPECT_EQ(std::get<std::string>(ten), gd::test::image_bytes("a.png"));
  auto eleven = gd::test::fetch_bytes(c, server().url("/redirect/11/a.png"), ContentTypeCheck::RequireImage);
  ASSERT_TRUE(std::holds_alternative<FetchError>(eleven));
  EXPECT_EQ(std::get<FetchError>(eleven).kind, FetchFailure::Transport);
}

// The connection count comes from the server's /stats JSON, fetched on the same client. If five
// image fetches between two reads leave the count unchanged, every request reused the connection
// opened for the first read.
TEST_F(Fetch, ReusesOneConnectionForTheRun) {
  auto c = client();
  auto connections = [&] {
    auto stats = gd::test::fetch_bytes(c, server().url("/stats"), ContentTypeCheck::Skip);
    // std::get throws if the stats fetch failed, so the test errors out rather than comparing a
    // wrong number.
    return nlohmann::json::parse(std::get<std::string>(stats))["connections"].get<int>();
  };
  const int before = connections();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(std::holds_alternative<std::string>(gd::test::fetch_bytes(
        c, server().url("/image/k" + std::to_string(i) + ".png"), ContentTypeCheck::RequireImage)));
  EXPECT_EQ(connections(), before);
}

struct FailureCase {
  const char* name;
  std::string path;  // a server path, or a whole URL when it has a scheme
  ContentTypeCheck check;
  std::optional<FetchFailure> expected;  // none: the fetch succeeds
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FetchOutcome : public Fetch, public testing::WithParamInterface<FailureCase> {};

TEST_P(FetchOutcome, ClassifiesTheResponse) {
  const auto& param = GetParam();
  // Any colon is taken as a scheme. A row with no colon, including "not a url", is passed through
  // server().url.
  const std::string url = param.path.find(':') != std::string::npos ? param.path : server().url(param.path);
  auto c = client();
  auto result = gd::test::fetch_bytes(c, url, param.check);
  if (!param.expected) {
    // The detail is streamed only when the expectation fails, which is exactly when the variant
    // holds a FetchError, so the std::get there cannot throw.
    EXPECT_TRUE(std::holds_alternative<std::string>(result)) << std::get<FetchError>(result).detail;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<FetchError>(result));
  EXPECT_EQ(std::get<FetchError>(result).kind, *param.expected) << std::get<FetchError>(result).detail;
}

// Short aliases keep each table row on one line.
const auto kRequire = ContentTypeCheck::RequireImage;
const auto kSkip = ContentTypeCheck::Skip;

// Non-HTTP schemes and a closed port fail as Transport, also when a redirect leads there. 404, 500
// and a 302 without Location fail as Status, while 204 counts as success. A short body fails as
// Body. ContentType is raised only under kRequire, also after a redirect. The redirect rows carry
// "%252F" where the direct rows use "%2F", because the target travels inside a query value.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchOutcome,
    testing::Values(
        FailureCase{"NotAUrl", "not a url", kSkip, FetchFailure::Transport},
        FailureCase{"DataUrl", "data:image/png;base64,AAAA", kSkip, FetchFailure::Transport},
        FailureCase{"FileUrl", "file:///etc/hostname", kSkip, FetchFailure::Transport},
        FailureCase{"FtpUrl", "ftp://127.0.0.1/x.png", kSkip, FetchFailure::Transport},
        FailureCase{"ClosedPort", "http://127.0.0.1:1/x.png", kSkip, FetchFailure::Transport},
        FailureCase{"RedirectToFile", "/redirect-to?url=file:///etc/hostname", kSkip,
                    FetchFailure::Transport},
        FailureCase{"RedirectToGopher", "/redirect-to?url=gopher://127.0.0.1/x", kSkip,
                    FetchFailure::Transport},
        FailureCase{"NotFound", "/status/404/x.png", kSkip, FetchFailure::Status},
        FailureCase{"ServerError", "/status/500/x.png", kSkip, FetchFailure::Status},
        FailureCase{"NoContent", "/status/204/x.png", kSkip, std::nullopt},
        FailureCase{"RedirectWithoutLocation", "/status/302/x.png", kSkip, FetchFailure::Status},
        FailureCase{"TruncatedBody", "/truncated/x.png", kSkip, FetchFailure::Body},
        FailureCase{"HtmlRejected", "/ct/text%2Fhtml/x.png", kRequire, FetchFailure::ContentType},
        FailureCase{"HtmlTakenWithoutCheck", "/ct/text%2Fhtml/x.png", kSkip, std::nullopt},
        FailureCase{"UpperCaseImageRejected", "/ct/Image%2FPNG/x.png", kRequire, FetchFailure::ContentType},
        FailureCase{"MissingTypeAccepted", "/ct/none/x.png", kRequire, std::nullopt},
        FailureCase{"EmptyTypeAccepted", "/ct/empty/x.png", kRequire, std::nullopt},
        FailureCase{"RedirectToHtmlRejected", "/redirect-to?url=/ct/text%252Fhtml/x.png", kRequire,
                    FetchFailure::ContentType},
        FailureCase{"RedirectTo404", "/redirect-to?url=/status/404/x.png", kRequire, FetchFailure::Status}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

}  // namespace
