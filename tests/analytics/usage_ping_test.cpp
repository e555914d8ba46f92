/*
 * Checks send_usage_ping against a Python server started for each test, which appends every
 * request it receives to a JSON-lines log, and checks make_uuid_v4 on its own. The UsagePing
 * fixture gives each test a temporary root whose share/glimmerdock folder does not exist yet, so a
 * test sees the identifier file that the ping creates or reuses, and reads the log back after the
 * ping returns. Parameterised suites plant a chosen .install_id first: text that is trimmed or
 * replaced, and special or oversized files that are replaced without following links. Other tests
 * cover an unwritable folder and an empty, unreachable or silent endpoint.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analytics/install_id.h"
#include "analytics/usage_ping.h"
#include "common/config.h"
#include "support/local_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using gd::analytics::send_usage_ping;
using gd::testing::closed_port;
using nlohmann::json;

namespace {

// Lowercase only, version nibble 4, and variant nibble 8, 9, a or b; the anchors reject any
// trailing newline, so a match on the raw file also proves that nothing else was written.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
const std::string kScript = GLIMMERDOCK_SOURCE_DIR "/tests/analytics/ping_server.py";

// Reads the whole file byte for byte, with no trimming, so the tests compare exactly what the ping
// wrote.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Header pairs arrive as [name, value] arrays; names are lowercased before the compare, so callers
// pass the name in lowercase, and an absent header gives nullopt.
std::optional<std::string> header(const json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    std::string key = pair[0];
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (key == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// The body is compared as text, so key order and the lack of spaces both matter; with id "abc"
// this is {"arch":"x86_64","install_id":"abc","os":"linux","version":"<kVersion>"}.
std::string expected_body(const std::string& id) {
  return R"({"arch":"x86_64","install_id":")" + id + R"(","os":"linux","version":")" + gd::config::kVersion +
         R"("})";
}

class UsagePing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two levels below the temporary root, so the first ping has to create the folder itself.
    data_dir_ = root_.path() / "share" / "glimmerdock";
    log_ = root_.path() / "requests.jsonl";
  }

  // Returns the server by value, relying on guaranteed copy elision, since LocalServer has neither
  // a copy nor a move constructor.
  gd::testing::LocalServer start_server(const std::string& mode) {
    return gd::testing::LocalServer(kScript, {log_.string(), mode});
  }

  // One JSON object per log line, in the order the server received them; a missing log yields an
  // empty list.
  std::vector<json> requests() const {
    std::vector<json> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  std::string stored_id() const { return read_file(data_dir_ / ".install_id"); }

  const gd::test::TempDir root_;
  fs::path data_dir_;
  fs::path log_;
};

// Two hundred draws must all match the pattern and all differ, so the set ends up with 200
// entries.
TEST(InstallId, FreshIdentifiersAreDistinctVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = gd::analytics::make_uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, kUuidV4)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(UsagePing, FirstStartCreatesTheIdentifierAndPostsTheExactBody) {
  auto server = start_server("answer");
  send_usage_ping(data_dir_, server.base());

  const std::string id = stored_id();
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/api/ping");
  EXPECT_EQ(sent[0]["body"], expected_body(id));
  EXPECT_EQ(header(sent[0], "content-type"), "application/json");
  // The request must carry no User-Agent header at all.
  EXPECT_EQ(header(sent[0], "user-agent"), std::nullopt);
}

TEST_F(UsagePing, LaterStartsSendTheSameIdentifier) {
  auto server = start_server("answer");
  send_usage_ping(data_dir_, server.base());
  // The second call must reuse the file that the first call created, not make a new identifier.
  send_usage_ping(data_dir_, server.base());

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["body"], expected_body(stored_id()));
  EXPECT_EQ(sent[1]["body"], sent[0]["body"]);
}

// One planted file content per case, paired with the identifier the body must then carry.
struct StoredCase {
  const char* name;
  std::string stored;
  // Empty: a fresh UUID replaces the stored text.
  std::string sent;
};

// gtest prints a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.name; }

class StoredIdentifier : public UsagePing, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredIdentifier, IsSentTrimmedOrReplacedWhenUnusable) {
  const auto& param = GetParam();
  fs::create_directories(data_dir_);
  // The folder is created first so the planted file exists before the ping runs.
  write_file(data_dir_ / ".install_id", param.stored);
  auto server = start_server("answer");
  send_usage_ping(data_dir_, server.base());

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  if (param.sent.empty()) {
    const std::string fresh = stored_id();
    EXPECT_TRUE(std::regex_match(fresh, kUuidV4)) << fresh;
    EXPECT_EQ(sent[0]["body"], expected_body(fresh));
  } else {
    EXPECT_EQ(sent[0]["body"], expected_body(param.sent));
    // The file keeps its untrimmed content, so trimming applies only to what is sent.
    EXPECT_EQ(stored_id(), param.stored) << "a usable identifier is not rewritten";
  }
}

// The last lambda names each instance after its case, for example
// UsagePing/StoredIdentifier.EmptyFile/…; the two broken-UTF-8 cases and the blank ones expect a
// fresh UUID.
INSTANTIATE_TEST_SUITE_P(
    UsagePing, StoredIdentifier,
    ::testing::Values(StoredCase{"TrailingLineBreakAndSpaces", "3f1c9a52-8d4e-4b7a-9c11-0e2f5a6b7c8d\n  ",
                                 "3f1c9a52-8d4e-4b7a-9c11-0e2f5a6b7c8d"},
                      StoredCase{"AnyNonBlankTextAsItStands", "\t my machine \r\n", "my machine"},
                      StoredCase{"UnicodeSpacesTrimmed", "\xC2\xA0id-42\xE3\x80\x80", "id-42"},
                      StoredCase{"EmptyFile", "", ""}, StoredCase{"OnlyBlanks", "  \n\t \r\n", ""},
                      StoredCase{"NotUtf8", "\xFF\xFEid", ""}, StoredCase{"TruncatedUtf8", "id\xE2\x82", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Files at .install_id that are not a small regular file of its own: each is replaced by a
// fresh identifier, and whatever a link points at is neither sent nor written.
struct HostileCase {
  const char* name;
  // A captureless lambda converts to this function pointer; it receives the identifier path and a
  // sibling path outside the data folder.
  void (*plant)(const fs::path& id_file, const fs::path& elsewhere);
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileIdentifierFile : public UsagePing, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileIdentifierFile, IsReplacedByAFreshIdentifier) {
  fs::create_directories(data_dir_);
  // A link target kept under the temporary root, outside the data folder, whose bytes must survive
  // unchanged.
  const fs::path elsewhere = root_.path() / "secret.txt";
  GetParam().plant(data_dir_ / ".install_id", elsewhere);
  const bool had_target = fs::exists(elsewhere);
  const std::string target_before = had_target ? read_file(elsewhere) : "";
  auto server = start_server("answer");
  send_usage_ping(data_dir_, server.base());

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string fresh = stored_id();
  // Only 80 characters are shown on failure, since the forty-mebibyte case would otherwise print
  // its whole content.
  EXPECT_TRUE(std::regex_match(fresh, kUuidV4)) << fresh.substr(0, 80);
  EXPECT_EQ(sent[0]["body"], expected_body(fresh));
  // symlink_status does not follow links, so this proves the link itself was replaced by a regular
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_dir_ / ".install_id")));
  EXPECT_EQ(fs::exists(elsewhere), had_target);
  if (had_target) {
    EXPECT_EQ(read_file(elsewhere), target_before);
  }
}

INSTANTIATE_TEST_SUITE_P(UsagePing, HostileIdentifierFile,
                         ::testing::Values(HostileCase{"FortyMebibytes",
                                                       [](const fs::path& id, const fs::path&) {
                                                         std::ofstream out(id, std::ios::binary);
                                                         // 1 << 20 is 1,048,576 bytes; forty blocks make
                                                         // 41,943,040 bytes.
                                                         const std::string block(1 << 20, 'x');
                                                         for (int i = 0; i < 40; ++i) out << block;
                                                       }},
                                           HostileCase{"LinkToAFile",
                                                       [](const fs::path& id, const fs::path& elsewhere) {
                                                         write_file(elsewhere,
                                                                    "root:x:0:0:root:/root:/bin/bash");
                                                         fs::create_symlink(elsewhere, id);
                                                       }},
                                           HostileCase{"DanglingLink",
                                                       [](const fs::path& id, const fs::path& elsewhere) {
                                                         fs::create_symlink(elsewhere, id);
                                                       }},
                                           HostileCase{"Fifo",
                                                       [](const fs::path& id, const fs::path&) {
                                                         // Opening a FIFO for reading blocks until a writer
                                                         // appears, so code that opened this path the
                                                         // ordinary way would hang the test; the ASSERT only
                                                         // leaves the lambda.
                                                         ASSERT_EQ(mkfifo(id.c_str(), 0600), 0);
                                                       }}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(UsagePing, UnwritableDataDirectoryStillPingsWithAFreshIdentifier) {
  // A plain file named share stops share/glimmerdock from being created, so no identifier can be
  // stored.
  write_file(root_.path() / "share", "a file where the directory should be");
  auto server = start_server("answer");
  send_usage_ping(data_dir_, server.base());
  send_usage_ping(data_dir_, server.base());

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  const std::string first = json::parse(sent[0]["body"].get<std::string>())["install_id"];
  const std::string second = json::parse(sent[1]["body"].get<std::string>())["install_id"];
  EXPECT_TRUE(std::regex_match(first, kUuidV4)) << first;
  // Nothing persists between the two calls, so each ping makes its own identifier.
  EXPECT_NE(first, second);
}

TEST_F(UsagePing, EmptyEndpointDoesNothing) {
  send_usage_ping(data_dir_, "");
  // The folder stays absent, so an empty endpoint returns before any identifier is made.
  EXPECT_FALSE(fs::exists(data_dir_));
}

TEST_F(UsagePing, UnreachableEndpointReturnsQuietlyAndKeepsTheIdentifier) {
  send_usage_ping(data_dir_, "http://127.0.0.1:" + std::to_string(closed_port()));
  // The identifier is stored even though the send fails, so storing happens before sending.
  EXPECT_TRUE(std::regex_match(stored_id(), kUuidV4));
}

TEST_F(UsagePing, SilentEndpointIsGivenUpAfterTheTimeLimit) {
  auto server = start_server("silent");
  const auto start = std::chrono::steady_clock::now();
  send_usage_ping(data_dir_, server.base());
  const auto waited = std::chrono::steady_clock::now() - start;

  // The bound is three times the stated limit, to allow for slow machines; the log still holds one
  // request, since the silent server records it before withholding the answer.
  EXPECT_LT(waited, std::chrono::seconds(15)) << "the 5 s limit was not applied";
  ASSERT_EQ(requests().size(), 1u);
}

}  // namespace
