/*
 * Tests the HTTP client and its Batch interface against a local Python test server that is started
 * once for the whole suite. The Ending table classifies how each request ends, as a Failure kind
 * plus the status of the last head received. The Address table checks that loosely written
 * addresses still reach the intended path. The remaining tests cover the fields sent, callbacks
 * that end a transfer early, connection reuse, the minimum-rate cut-off, and several requests in
 * flight through Batch. The send helper builds a fresh Client on every call, so only the reuse
 * test keeps one client across requests.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/local_server.h"

namespace {

using gd::http::Accept;
using gd::http::Batch;
using gd::http::Client;
using gd::http::Failure;
using gd::http::Next;
using gd::http::Outcome;
using gd::http::Request;
using gd::http::Settings;

// Repeats 0123456789 and cuts the result to n characters, which is the body expected from the
// server's numbered routes. For example, digits(12) is 012345678901.
std::string digits(std::size_t n) {
  std::string out;
  while (out.size() < n) out += "0123456789";
  return out.substr(0, n);
}

class HttpClient : public testing::Test {
 protected:
  // The server process is shared by every test in the suite, and its base address stays fixed
  // until TearDownTestSuite resets it.
  static void SetUpTestSuite() {
    server_ = std::make_unique<gd::testing::LocalServer>(GLIMMERDOCK_SOURCE_DIR "/tests/http/http_server.py",
                                                         std::vector<std::string>{});
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::string url(const std::string& path) { return server_->base() + path; }

  static Request get(std::string address) {
    Request request;
    request.url = std::move(address);
    return request;
  }

  // Builds a new client from the given settings on each call, so no connection or state carries
  // over between calls.
  static Outcome send(Request request, Settings settings = {}) {
    auto client = Client::create(std::move(settings));
    EXPECT_TRUE(client) << client.error();
    return client->send(request);
  }

 private:
  // The member is inline static so that the suite-level setup and every fixture instance see the
  // same server.
  static inline std::unique_ptr<gd::testing::LocalServer> server_;
};

struct EndingCase {
  const char* name;
  std::string target;  // a server path, or a whole address when it does not start with "/"
  Accept accept;
  // The body cap in bytes. The rows show it applied to a declared length (101 against 100) and to
  // the bytes of a chunked body.
  std::optional<std::uint64_t> max_body;
  std::optional<Failure> failure;  // none: success
  long status;                     // of the final head; 0: no head arrived
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class Ending : public HttpClient, public testing::WithParamInterface<EndingCase> {};

// A target that does not start with "/" is sent verbatim, so malformed and foreign-scheme
// addresses reach the client unchanged.
TEST_P(Ending, IsClassifiedByWhereTheRequestStopped) {
  const auto& param = GetParam();
  Request request;
  request.url = param.target.starts_with("/") ? url(param.target) : param.target;
  request.accept = param.accept;
  request.max_body = param.max_body;
  const Outcome outcome = send(request);
  EXPECT_EQ(outcome.failure, param.failure) << outcome.detail;
  EXPECT_EQ(outcome.head ? outcome.head->status : 0, param.status);
  // A failed request hands back no partial body, even when bytes arrived before the failure, as in
  // TruncatedBody and ChunkedBodyOverTheCap.
  if (outcome.failure) {
    EXPECT_EQ(outcome.body, "");
  }
}

// Short names keep the table rows on one line each.
const auto k2xx = Accept::Success2xx;
const auto kNoErrors = Accept::AllButErrors4xx5xx;

// Ten redirects are followed, but an eleventh fails as Transport with no head, as do redirects to
// file or gopher. Accept decides which statuses fail: Success2xx rejects a 302 without Location,
// AllButErrors4xx5xx takes that 302 but still fails a 404, and Any takes even a 503. A declared
// 101-byte length over a cap of 100 fails with status 0, before any head is kept. A chunked body
// declares no length, so it fails only after its 200 head arrives.
INSTANTIATE_TEST_SUITE_P(
    Table, Ending,
    testing::Values(
        EndingCase{"NotAUrl", "not a url", k2xx, {}, Failure::Transport, 0},
        EndingCase{"DataUrl", "data:image/png;base64,AAAA", k2xx, {}, Failure::Transport, 0},
        EndingCase{"FileScheme", "file:///etc/hostname", k2xx, {}, Failure::Transport, 0},
        EndingCase{"FtpScheme", "ftp://127.0.0.1/x", k2xx, {}, Failure::Transport, 0},
        EndingCase{"ClosedPort", "http://127.0.0.1:1/x", k2xx, {}, Failure::Transport, 0},
        EndingCase{
            "RedirectToFile", "/redirect-to?url=file:///etc/hostname", k2xx, {}, Failure::Transport, 0},
        EndingCase{
            "RedirectToGopher", "/redirect-to?url=gopher://127.0.0.1/x", k2xx, {}, Failure::Transport, 0},
        EndingCase{"TenRedirects", "/redirect/10", k2xx, {}, std::nullopt, 200},
        EndingCase{"ElevenRedirects", "/redirect/11", k2xx, {}, Failure::Transport, 0},
        EndingCase{"NotFound", "/status/404", k2xx, {}, Failure::Status, 404},
        EndingCase{"NotFoundWhereOnlyErrorsFail", "/status/404", kNoErrors, {}, Failure::Status, 404},
        EndingCase{"RedirectWithoutLocation", "/status/302", k2xx, {}, Failure::Status, 302},
        EndingCase{"RedirectWithoutLocationTaken", "/status/302", kNoErrors, {}, std::nullopt, 302},
        EndingCase{"ServerErrorTakenByAny", "/status/503", Accept::Any, {}, std::nullopt, 503},
        EndingCase{"TruncatedBody", "/truncated", k2xx, {}, Failure::Body, 200},
        EndingCase{"DeclaredLengthOverTheCap", "/bytes/101", k2xx, 100, Failure::TooLarge, 0},
        EndingCase{"DeclaredLengthAtTheCap", "/bytes/100", k2xx, 100, std::nullopt, 200},
        EndingCase{"ChunkedBodyOverTheCap", "/chunked/100000", k2xx, 99999, Failure::TooLarge, 200},
        EndingCase{"ChunkedBodyAtTheCap", "/chunked/100000", k2xx, 100000, std::nullopt, 200}));

// A Status failure still carries the head, so a caller can read fields such as retry-after. The
// detail text is just HTTP followed by the code.
TEST_F(HttpClient, StatusFailureKeepsTheHeadForRetries) {
  const Outcome outcome = send(get(url("/status/503")));
  ASSERT_EQ(outcome.failure, Failure::Status);
  ASSERT_TRUE(outcome.head);
  EXPECT_EQ(outcome.head->status, 503);
  EXPECT_EQ(outcome.head->field("retry-after"), "7");
  EXPECT_EQ(outcome.detail, "HTTP 503");
}

struct AddressCase {
  const char* name;
  std::string address;  // {base} stands for http://127.0.0.1:<port>
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class Address : public HttpClient, public testing::WithParamInterface<AddressCase> {};

// The WHATWG parser decides what is requested, as a browser would.
TEST_P(Address, IsRequestedAsTheUrlStandardReadsIt) {
  std::string address = GetParam().address;
  // {base} is six characters long and is replaced by the server base with an empty path.
  address.replace(address.find("{base}"), 6, url(""));
  const Outcome outcome = send(get(address));
  // Every spelling must land on /bytes/5, whose body is the five digits 01234.
  EXPECT_TRUE(outcome.ok()) << outcome.detail;
  EXPECT_EQ(outcome.body, "01234");
}

INSTANTIATE_TEST_SUITE_P(Table, Address,
                         testing::Values(AddressCase{"Backslashes", "{base}\\bytes\\5"},
                                         AddressCase{"SurroundingBlanks", "  {base}/bytes/5 \n"},
                                         AddressCase{"RawSpaceInQuery", "{base}/bytes/5?a b"},
                                         AddressCase{"TabInsidePath", "{base}/by\ttes/5"}));

// The echo route lists the header fields in the order they were received. The expected list puts
// the client's own fields first (Host, User-Agent, Accept, Referer), then the caller's headers in
// their given order, then Content-Length for the 7-byte body.
TEST_F(HttpClient, SendsTheMethodBodyAndHeadersGiven) {
  Request request = get(url("/echo"));
  request.method = gd::http::Method::Post;
  request.body = "{\"a\":1}";
  request.headers = {"Content-Type: application/json", "Range: bytes=0-9"};
  request.referer = "http://example.test/page";
  Settings settings;
  settings.user_agent = "probe/1";
  const Outcome outcome = send(request, settings);
  ASSERT_TRUE(outcome.ok()) << outcome.detail;
  const auto echo = nlohmann::json::parse(outcome.body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "{\"a\":1}");
  const auto port = url("").substr(7);
  EXPECT_EQ(echo["headers"],
            nlohmann::json::parse(R"([["Host",")" + port + R"("],["User-Agent","probe/1"],)" +
                                  R"(["Accept","*/*"],["Referer","http://example.test/page"],)" +
                                  R"(["Content-Type","application/json"],)" +
                                  R"(["Range","bytes=0-9"],["Content-Length","7"]])"));
}

// With default settings no User-Agent field is sent at all, not even an empty one.
TEST_F(HttpClient, WithoutAUserAgentSendsNoUserAgentField) {
  const Outcome outcome = send(get(url("/echo")));
  ASSERT_TRUE(outcome.ok()) << outcome.detail;
  const auto echo = nlohmann::json::parse(outcome.body);
  for (const auto& field : echo["headers"]) EXPECT_NE(field[0], "User-Agent");
}

TEST_F(HttpClient, ReceiverEndsTheTransferEarlyAsSuccessOrFailure) {
  std::string received;
  // collect builds a body receiver that appends each piece and always answers with the given Next,
  // so the transfer is decided on its first piece.
  const auto collect = [&](Next answer) {
    return [&received, answer](std::string_view piece) {
      received.append(piece);
      return answer;
    };
  };
  // Stop ends a 500000-byte body early and still counts as success. Whatever arrived must be an
  // exact prefix of the digit sequence.
  Request stop = get(url("/chunked/500000"));
  stop.on_body = collect(Next::Stop);
  const Outcome stopped = send(stop);
  EXPECT_TRUE(stopped.ok()) << stopped.detail;
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), 500000u);
  EXPECT_EQ(received, digits(received.size()));

  received.clear();
  // Fail on the same body turns the early end into a Body failure.
  Request refuse = get(url("/chunked/500000"));
  refuse.on_body = collect(Next::Fail);
  const Outcome refused = send(refuse);
  EXPECT_EQ(refused.failure, Failure::Body);

  // Answering Stop from on_head ends the transfer before any body piece, so on_body is never
  // called. The head's content_length is still reported.
  bool body_read = false;
  Request head = get(url("/bytes/50"));
  head.on_head = [](const gd::http::Head&) { return Next::Stop; };
  head.on_body = [&](std::string_view) {
    body_read = true;
    return Next::Continue;
  };
  const Outcome head_only = send(head);
  EXPECT_TRUE(head_only.ok()) << head_only.detail;
  EXPECT_EQ(head_only.head->content_length, 50u);
  EXPECT_FALSE(body_read);
}

// The stats route reports the server's connection count. Five requests plus a second stats call
// must open no new connection, so all of them reuse the one opened for the first stats call.
TEST_F(HttpClient, ReusesOneConnectionForRequestAfterRequest) {
  auto client = Client::create({});
  ASSERT_TRUE(client);
  const auto connections = [&] {
    return nlohmann::json::parse(client->send(get(url("/stats"))).body)["connections"].get<int>();
  };
  const int before = connections();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->send(get(url("/bytes/1000"))).ok());
  EXPECT_EQ(connections(), before);
}

TEST_F(HttpClient, MinimumRateCutsOffADrippingBody) {
  Settings settings;
  // With total_timeout set to zero, the drip route, which sends under 100 bytes per 2-second
  // window, must end as a Body failure.
  settings.total_timeout = std::chrono::milliseconds(0);
  settings.min_rate_bytes = 100;
  settings.min_rate_window = std::chrono::seconds(2);
  const Outcome outcome = send(get(url("/drip")), settings);
  EXPECT_EQ(outcome.failure, Failure::Body) << outcome.detail;
}

// Four requests start under tags 0 to 3, including a malformed address and a 404. Each tag must
// receive exactly one Outcome, failures included, and nothing may be left in flight.
TEST_F(HttpClient, BatchAnswersEveryRequestUnderItsTag) {
  auto batch = Batch::create({});
  ASSERT_TRUE(batch);
  batch->start(0, get(url("/bytes/3")));
  batch->start(1, get("not a url"));
  batch->start(2, get(url("/status/404")));
  batch->start(3, get(url("/chunked/20000")));
  std::map<std::size_t, Outcome> outcomes;
  // Outcomes are collected in 100 ms waits, at most 100 rounds, in whatever order the requests
  // finish. emplace keeps only the first outcome delivered for a tag.
  for (int round = 0; round < 100 && outcomes.size() < 4; ++round)
    for (auto& [tag, outcome] : batch->wait(std::chrono::milliseconds(100)))
      outcomes.emplace(tag, std::move(outcome));
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].body, "012");
  EXPECT_EQ(outcomes[1].failure, Failure::Transport);
  EXPECT_EQ(outcomes[2].failure, Failure::Status);
  EXPECT_EQ(outcomes[3].body, digits(20000));
  EXPECT_EQ(batch->in_flight(), 0u);
}

}  // namespace
