#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "local_server.h"
#include "update/updater.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const std::string kTestDir = GLIMMERDOCK_SOURCE_DIR "/tests/update";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// Runs a shell command and returns its standard output; throws when it fails.
std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  return files;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

enum class Signing { Prehashed, Legacy };
enum class Carried { Base64, Text };

const std::map<std::string, std::string> kOldFiles = {{"glimmerdock", "old application"},
                                                      {"extractor", "old sidecar"},
                                                      {"resources/retired.txt", "gone after"}};
const std::map<std::string, std::string> kNewFiles = {
    {"glimmerdock", "new application"}, {"extractor", "new sidecar"}, {"resources/added.txt", "new file"}};

class Updater : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gd-update-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    www_ = root_ / "www";
    fs::create_directories(www_ / "updates");
    run("minisign -G -W -p " + shell_quoted(root_ / "key.pub") + " -s " + shell_quoted(root_ / "key.sec") +
        " >/dev/null");
    run("minisign -G -W -p " + shell_quoted(root_ / "other.pub") + " -s " +
        shell_quoted(root_ / "other.sec") + " >/dev/null");
    for (const auto& [name, text] : kOldFiles) write_file(root_ / "app" / name, text, fs::perms(0755));
    server_ = std::make_unique<gd::testing::LocalServer>(kTestDir + "/update_server.py",
                                                         std::vector<std::string>{www_.string()});
    config_ = {server_->base(), run("base64 -w0 " + shell_quoted(root_ / "key.pub")), root_ / "app",
               "1.0.14"};
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(root_);
  }

  // Zips the files into www/<name> and returns the package's size.
  std::size_t make_package(const std::string& name, const std::map<std::string, std::string>& files,
                           const std::string& options = "") {
    const fs::path source = root_ / ("source-" + name);
    for (const auto& [path, text] : files)
      write_file(source / path, text, path == "glimmerdock" ? fs::perms(0755) : fs::perms(0644));
    fs::create_directories(source);
    run("/usr/bin/python3 " + shell_quoted(kTestDir + "/make_package.py") + " " + shell_quoted(www_ / name) +
        " " + shell_quoted(source) + " " + options);
    return fs::file_size(www_ / name);
  }

  // The text of a .minisig file for file, made with the named key.
  std::string sign(const fs::path& file, const std::string& key = "key",
                   Signing signing = Signing::Prehashed) {
    const fs::path signature = root_ / "last.minisig";
    run(std::string("minisign -S -q ") + (signing == Signing::Legacy ? "-l " : "") + "-s " +
        shell_quoted(root_ / (key + ".sec")) + " -m " + shell_quoted(file) + " -x " +
        shell_quoted(signature) + " -t 'glimmerdock 1.0.15' </dev/null");
    return read_file(signature);
  }

  void publish(const std::string& version, const std::string& url, const std::string& signature,
               Carried carried = Carried::Base64) {
    const fs::path text = root_ / "signature.txt";
    write_file(text, signature);
    ordered_json feed;
    feed["version"] = version;
    feed["notes"] = "Faster crawls";
    feed["pub_date"] = "2025-05-01T10:00:00Z";
    feed["platforms"]["linux-x86_64"]["url"] = url;
    feed["platforms"]["linux-x86_64"]["signature"] =
        carried == Carried::Text ? signature : run("base64 -w0 " + shell_quoted(text));
    write_file(www_ / "updates" / "latest.json", feed.dump());
  }

  // Every staging directory must be gone once an installation ends.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
      if (entry.path().filename().string().starts_with(".app-update-"))
        names.push_back(entry.path().string());
    return names;
  }

  struct Notice {
    std::string name;
    ordered_json payload;
  };

  gd::Result<void> install(std::vector<Notice>& notices) {
    return gd::update::update_install(config_, [&](const std::string& name, const ordered_json& payload) {
      notices.push_back({name, payload});
    });
  }

  fs::path root_;
  fs::path www_;
  std::unique_ptr<gd::testing::LocalServer> server_;
  gd::update::UpdaterConfig config_;
};

struct GoodCase {
  const char* name;
  Signing signing;
  Carried carried;
  const char* path_prefix;
};

void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.name; }

class GoodUpdate : public Updater, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodUpdate, ReplacesTheInstallationAndReportsProgressInOrder) {
  const auto& param = GetParam();
  const std::size_t size = make_package("pkg.zip", kNewFiles);
  publish("1.0.15", server_->base() + param.path_prefix + "/pkg.zip",
          sign(www_ / "pkg.zip", "key", param.signing), param.carried);

  const auto offered = gd::update::update_check(config_);
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(offered->dump(), R"({"version":"1.0.15","notes":"Faster crawls"})");

  std::vector<Notice> notices;
  const auto installed = install(notices);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(snapshot(root_ / "app"), kNewFiles);
  EXPECT_EQ(fs::status(root_ / "app" / "glimmerdock").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  ASSERT_GE(notices.size(), 3u);
  EXPECT_EQ(notices.front().name, "shell:update-started");
  const bool length_known = std::string(param.path_prefix).empty();
  EXPECT_EQ(notices.front().payload.dump(),
            length_known ? R"({"total":)" + std::to_string(size) + "}" : std::string(R"({"total":null})"));
  EXPECT_EQ(notices.back().name, "shell:update-finished");
  EXPECT_EQ(notices.back().payload.dump(), "{}");
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < notices.size(); ++i) {
    ASSERT_EQ(notices[i].name, "shell:update-chunk");
    received += notices[i].payload["length"].get<std::size_t>();
  }
  EXPECT_EQ(received, size);
}

INSTANTIATE_TEST_SUITE_P(
    Updater, GoodUpdate,
    ::testing::Values(GoodCase{"PrehashedSignatureAsBase64", Signing::Prehashed, Carried::Base64, ""},
                      GoodCase{"LegacySignatureAsText", Signing::Legacy, Carried::Text, ""},
                      GoodCase{"NoContentLength", Signing::Prehashed, Carried::Base64, "/nolength"}),
    [](const auto& test) { return std::string(test.param.name); });

struct FailureCase {
  const char* name;
  // Publishes a broken update and returns the expected failure text; {base} stands for the
  // server's address.
  std::function<std::string(Updater&)> arrange;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedUpdate : public Updater, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedUpdate, LeavesTheInstallationUntouched) {
  const std::string expected = replace_all(GetParam().arrange(*this), "{base}", server_->base());
  std::vector<Notice> notices;
  const auto installed = install(notices);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), expected);
  EXPECT_EQ(snapshot(root_ / "app"), kOldFiles);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

const std::string kVerify = "Update signature verification failed: ";
const std::string kInstall = "Update installation failed: ";

INSTANTIATE_TEST_SUITE_P(
    Updater, FailedUpdate,
    ::testing::Values(
        FailureCase{"SignatureOfOtherData",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      write_file(f.root_ / "other.bin", "something else");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.root_ / "other.bin"));
                      return kVerify + "the signature does not match the package";
                    }},
        FailureCase{"SignatureByAnotherKey",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip",
                                f.sign(f.www_ / "pkg.zip", "other"));
                      return kVerify + "the signature was made by another key";
                    }},
        FailureCase{"TamperedTrustedComment",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      const auto signature =
                          replace_all(f.sign(f.www_ / "pkg.zip"), "glimmerdock 1.0.15", "glimmerdock 9.9.9");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", signature);
                      return kVerify + "the trusted comment does not match its signature";
                    }},
        FailureCase{"GarbageSignature",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", "not a signature", Carried::Text);
                      return kVerify + "the signature is not a minisign signature";
                    }},
        FailureCase{"PublicKeyNotBase64",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      f.config_.public_key_b64 = "not*base64";
                      return kVerify + "the built-in public key is not Base64 text";
                    }},
        FailureCase{"PackageCutShortInTransit",
                    [](Updater& f) {
                      const auto size = f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/short/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return "Update download failed: GET {base}/short/pkg.zip: transfer closed with " +
                             std::to_string(size - size / 2) + " bytes remaining to read";
                    }},
        FailureCase{"TruncatedPackageFile",
                    [](Updater& f) {
                      const auto size = f.make_package("pkg.zip", kNewFiles);
                      const auto signature = f.sign(f.www_ / "pkg.zip");
                      fs::resize_file(f.www_ / "pkg.zip", size - 40);
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", signature);
                      return kVerify + "the signature does not match the package";
                    }},
        FailureCase{"PackageMissing",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/missing.zip", f.sign(f.www_ / "pkg.zip"));
                      return std::string("Update download failed: GET {base}/missing.zip answered HTTP 404");
                    }},
        FailureCase{"SignedButNotZip",
                    [](Updater& f) {
                      write_file(f.www_ / "pkg.zip", "plain text, not an archive");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall + "the package is not a ZIP archive";
                    }},
        FailureCase{"EmptyPackage",
                    [](Updater& f) {
                      f.make_package("pkg.zip", {}, "--entry 'resources/='");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall + "the package holds no files";
                    }},
        FailureCase{"EntryClimbingOutOfTheInstallation",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles, "--entry '../escaped.txt=owned'");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall +
                             "the package entry \"../escaped.txt\" points outside the installation directory";
                    }},
        FailureCase{"EntryDamagedInsideTheArchive",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles, "--stored");
                      const auto bytes =
                          replace_all(read_file(f.www_ / "pkg.zip"), "new sidecar", "bad sidecar");
                      write_file(f.www_ / "pkg.zip", bytes);
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall + "the package entry \"extractor\" is damaged";
                    }},
        FailureCase{"SameVersionOffered",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.14", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall + "the feed offers no version newer than 1.0.14";
                    }},
        FailureCase{"MalformedFeed",
                    [](Updater& f) {
                      write_file(f.www_ / "updates" / "latest.json", R"({"version":"1.0.15",)");
                      return kInstall + "the feed at {base}/updates/latest.json is not valid JSON";
                    }}),
    [](const auto& test) { return std::string(test.param.name); });

struct CheckCase {
  const char* name;
  std::string feed;
  // A JSON text, or the failure text when it starts with "Update".
  std::string answer;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class FeedCheck : public Updater, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FeedCheck, OffersOnlyNewerVersionsAndNamesFeedFaults) {
  const auto& param = GetParam();
  write_file(www_ / "updates" / "latest.json", param.feed);
  const auto answer = gd::update::update_check(config_);
  const std::string expected = replace_all(param.answer, "{feed}", server_->base() + "/updates/latest.json");
  if (expected.starts_with("Update")) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), expected);
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), expected);
  }
}

std::string feed(const std::string& version, const std::string& rest = R"("notes":"n",)") {
  return R"({"version":")" + version + R"(",)" + rest +
         R"("platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/p.zip","signature":"c2ln"}}})";
}

const std::string kCheck = "Update check failed: the feed at {feed} ";

INSTANTIATE_TEST_SUITE_P(
    Updater, FeedCheck,
    ::testing::Values(
        CheckCase{"NewerPatch", feed("1.0.15"), R"({"version":"1.0.15","notes":"n"})"},
        CheckCase{"NewerMajorWithoutNotes", feed("2.0.0", ""), R"({"version":"2.0.0","notes":null})"},
        CheckCase{"NullNotes", feed("1.1.0", R"("notes":null,)"), R"({"version":"1.1.0","notes":null})"},
        CheckCase{"SameVersion", feed("1.0.14"), "null"}, CheckCase{"OlderVersion", feed("1.0.9"), "null"},
        CheckCase{"PreReleaseOfTheRunningVersion", feed("1.0.14-beta"), "null"},
        CheckCase{"NotJson", "<html>maintenance</html>", kCheck + "is not valid JSON"},
        CheckCase{"NotAnObject", "[]", kCheck + "is not a JSON object"},
        CheckCase{"VersionNotText", R"({"version":15})", kCheck + "has no text \"version\""},
        CheckCase{"VersionNotSemantic", feed("latest"),
                  kCheck + "has a version \"latest\" that is not a semantic version"},
        CheckCase{"NotesNotText", feed("1.0.15", R"("notes":5,)"),
                  kCheck + "has \"notes\" that are not a text"},
        CheckCase{"NoPlatforms", R"({"version":"1.0.15"})", kCheck + "has no object \"platforms\""},
        CheckCase{"NoPackageForThisPlatform", R"({"version":"1.0.15","platforms":{"windows-x86_64":{}}})",
                  kCheck + "has no package for linux-x86_64"},
        CheckCase{"NoUrl", R"({"version":"1.0.15","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
                  kCheck + "has no text \"url\" for linux-x86_64"},
        CheckCase{
            "NullSignature",
            R"({"version":"1.0.15","platforms":{"linux-x86_64":{"url":"http://x/p","signature":null}}})",
            kCheck + "has no text \"signature\" for linux-x86_64"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Updater, MissingFeedIsAnError) {
  const auto answer = gd::update::update_check(config_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Update check failed: GET " + server_->base() + "/updates/latest.json answered HTTP 404");
}

TEST_F(Updater, NoServerMeansNoUpdateAndNoInstallation) {
  config_.server.clear();
  const auto answer = gd::update::update_check(config_);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  std::vector<Notice> notices;
  const auto installed = install(notices);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Update installation failed: no update server is configured");
  EXPECT_TRUE(notices.empty());
}

TEST(Restart, RunsTheExecutableInPlaceOfTheProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static_cast<void>(gd::update::restart("/bin/true"));
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Restart, MissingExecutableIsReported) {
  const auto restarted = gd::update::restart("/nonexistent/glimmerdock");
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(),
            "Restart failed: cannot run /nonexistent/glimmerdock: No such file or directory");
}

}  // namespace
