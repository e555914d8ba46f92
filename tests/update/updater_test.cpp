/*
 * Drives gd::update's update_check, update_install, installation_owner and restart against a
 * Python feed server on loopback. Each test makes its own minisign key pairs and ZIP packages
 * built by a helper script. The Updater fixture gives each test a fresh root holding two key
 * pairs, an app folder with kOldFiles, and a www folder the server serves. It also sets a config
 * naming that server, the Base64 public key, the app folder and the running version 1.0.14. A
 * typical test builds a package, signs it, publishes a latest.json feed naming it, and calls
 * install. It then checks the app folder, the staging leftovers and the progress notices.
 * Parameterised suites cover good updates, each failure message, feed validation, plain-HTTP
 * refusal, installation ownership and the hand-over of a Debian package to Downloads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/local_server.h"
#include "support/temp_dir.h"
#include "update/platform/installation.h"
#include "update/updater.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Folder of this suite's helper scripts, update_server.py and make_package.py, taken from the
// build's source path.
const std::string kTestDir = GLIMMERDOCK_SOURCE_DIR "/tests/update";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because
// nothing is streamed from the unopened buffer.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent folders, truncates and writes, then sets the mode explicitly so the
// result does not depend on the process umask.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// Runs a shell command and returns its standard output; throws when it fails.
std::string run(const std::string& command) {
  // popen runs the command through /bin/sh, so callers wrap paths with shell_quoted.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  // pclose returns the command's wait status. Any nonzero status throws, but only after all output
  // has been read.
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

// Wraps the path in single quotes so spaces and accented names pass through the shell commands
// built here.
std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Maps each regular file's path relative to dir, e.g. "resources/retired.txt", to its contents. A
// whole folder then compares with one EXPECT_EQ against kOldFiles or kNewFiles. Folders themselves
// are not keys.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  return files;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// rewritten again. Replacing "a" with "aa" in "a" gives "aa", with the next search starting at 2
// and finding nothing.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Signing picks minisign's default or -l (legacy) mode in sign(). Carried decides whether the feed
// holds the .minisig text Base64 encoded or verbatim.
enum class Signing { Prehashed, Legacy };
enum class Carried { Base64, Text };

// The app folder starts with these three files. kNewFiles drops resources/retired.txt and adds
// resources/added.txt, so a good update must delete as well as write.
const std::map<std::string, std::string> kOldFiles = {{"glimmerdock", "old application"},
                                                      {"extractor", "old sidecar"},
                                                      {"resources/retired.txt", "gone after"}};
const std::map<std::string, std::string> kNewFiles = {
    {"glimmerdock", "new application"}, {"extractor", "new sidecar"}, {"resources/added.txt", "new file"}};

class Updater : public ::testing::Test {
 public:
  // Each test makes new key pairs. "key" signs genuine releases and its public half goes into the
  // config. "other" is only used to sign with a key the config does not hold.
  void SetUp() override {
    www_ = root_ / "www";
    fs::create_directories(www_ / "updates");
    // -W creates keys without a password, so later signing needs no terminal input.
    run("minisign -G -W -p " + shell_quoted(root_ / "key.pub") + " -s " + shell_quoted(root_ / "key.sec") +
        " >/dev/null");
    run("minisign -G -W -p " + shell_quoted(root_ / "other.pub") + " -s " +
        shell_quoted(root_ / "other.sec") + " >/dev/null");
    // Mode 0755 so the old installation looks like an installed, runnable one before the update.
    for (const auto& [name, text] : kOldFiles) write_file(root_ / "app" / name, text, fs::perms(0755));
    // The server serves www_ and prints its port. base() then addresses both the feed under
    // /updates and the packages.
    server_ = std::make_unique<gd::testing::LocalServer>(kTestDir + "/update_server.py",
                                                         std::vector<std::string>{www_.string()});
    // The whole key.pub file, comment line included, is Base64 encoded on one line (-w0) for the
    // config's public key.
    config_ = {server_->base(), run("base64 -w0 " + shell_quoted(root_ / "key.pub")), root_ / "app",
               "1.0.14"};
  }
  // Stops and reaps the server here, while the folder it serves still exists.
  void TearDown() override { server_.reset(); }

  // Zips the files into www/<name> with their modes (0755 for glimmerdock, else 0644 unless
  // given) and returns the package's size.
  std::size_t make_package(const std::string& name, const std::map<std::string, std::string>& files,
                           const std::string& options = "",
                           const std::map<std::string, fs::perms>& modes = {}) {
    // Each package gets its own source folder named after it, so two packages in one test never
    // share files.
    const fs::path source = root_ / ("source-" + name);
    for (const auto& [path, text] : files) {
      const auto mode = modes.find(path);
      write_file(source / path, text,
                 mode != modes.end()     ? mode->second
                 : path == "glimmerdock" ? fs::perms(0755)
                                         : fs::perms(0644));
    }
    // Created even when files is empty, so the packaging script always gets an existing source
    // folder, as EmptyPackage needs.
    fs::create_directories(source);
    // Options pass unchanged to make_package.py; the failure cases use them for --entry and
    // --stored.
    run("/usr/bin/python3 " + shell_quoted(kTestDir + "/make_package.py") + " " + shell_quoted(www_ / name) +
        " " + shell_quoted(source) + " " + options);
    return fs::file_size(www_ / name);
  }

  // The text of a .minisig file for file, made with the named key; the trusted comment is the
  // one a release of 1.0.15 for this platform carries, unless given.
  std::string sign(const fs::path& file, const std::string& key = "key", Signing signing = Signing::Prehashed,
                   const std::string& comment = "") {
    // Every signature goes through this one file and is read back at once, so only the returned
    // text matters to callers.
    const fs::path signature = root_ / "last.minisig";
    // The default trusted comment names version, platform and file, e.g. "version:1.0.15
    // platform:linux-x86_64 file:pkg.zip". The failure cases pass other comments so that exactly
    // one of these fields disagrees with the feed.
    const std::string trusted =
        comment.empty() ? "version:1.0.15 platform:linux-x86_64 file:" + file.filename().string() : comment;
    // stdin comes from /dev/null so minisign cannot wait on a terminal. -l is added only for
    // Legacy, and -t sets the trusted comment.
    run(std::string("minisign -S -q ") + (signing == Signing::Legacy ? "-l " : "") + "-s " +
        shell_quoted(root_ / (key + ".sec")) + " -m " + shell_quoted(file) + " -x " +
        shell_quoted(signature) + " -t " + shell_quoted(trusted) + " </dev/null");
    return read_file(signature);
  }

  // Writes updates/latest.json with a single linux-x86_64 entry. Notes and pub_date are fixed, and
  // the good-update test shows that only version and notes reach update_check's answer.
  void publish(const std::string& version, const std::string& url, const std::string& signature,
               Carried carried = Carried::Base64) {
    ordered_json feed;
    feed["version"] = version;
    feed["notes"] = "Faster crawls";
    feed["pub_date"] = "2025-05-01T10:00:00Z";
    feed["platforms"]["linux-x86_64"] = entry(url, signature, carried);
    write_file(www_ / "updates" / "latest.json", feed.dump());
  }

  // The .minisig text goes to a file only so base64 can encode it; with Text it is stored in the
  // JSON as it is.
  ordered_json entry(const std::string& url, const std::string& signature,
                     Carried carried = Carried::Base64) {
    const fs::path text = root_ / "signature.txt";
    write_file(text, signature);
    return {{"url", url},
            {"signature", carried == Carried::Text ? signature : run("base64 -w0 " + shell_quoted(text))}};
  }

  // Every staging directory must be gone once an installation ends.
  std::vector<std::string> leftovers() const {
    // Staging folders are looked for directly in root_, beside app, by their ".app-update-" name
    // start.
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

  // Records each progress event in notices, in the order the updater reports them. open stays
  // empty unless a test needs to see which file would be opened.
  gd::Result<ordered_json> install(std::vector<Notice>& notices, const gd::update::OpenFile& open = {}) {
    return gd::update::update_install(
        config_,
        [&](const std::string& name, const ordered_json& payload) {
          notices.push_back({name, payload});
        },
        open);
  }

  // temp_ is declared first so root_ can be initialised from it. It is also destroyed last, after
  // the server and config have gone.
  const gd::test::TempDir temp_;
  const fs::path root_ = temp_.path();
  fs::path www_;
  std::unique_ptr<gd::testing::LocalServer> server_;
  gd::update::UpdaterConfig config_;
};

// A non-empty path_prefix goes before /pkg.zip in the package URL. It marks the case where the
// test expects the total to be unknown.
struct GoodCase {
  const char* name;
  Signing signing;
  Carried carried;
  const char* path_prefix;
};

// Lets gtest show the case's name instead of the struct's raw bytes.
void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.name; }

class GoodUpdate : public Updater, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodUpdate, ReplacesTheInstallationAndReportsProgressInOrder) {
  const auto& param = GetParam();
  // size is the package's file size. It must equal both the announced total (when known) and the
  // sum of all chunk lengths.
  const std::size_t size = make_package("pkg.zip", kNewFiles);
  publish("1.0.15", server_->base() + param.path_prefix + "/pkg.zip",
          sign(www_ / "pkg.zip", "key", param.signing), param.carried);

  const auto offered = gd::update::update_check(config_);
  ASSERT_TRUE(offered) << offered.error();
  // update_check answers version and notes, in that order; pub_date and platforms are not passed
  // on.
  EXPECT_EQ(offered->dump(), R"({"version":"1.0.15","notes":"Faster crawls"})");

  std::vector<Notice> notices;
  const auto installed = install(notices);
  ASSERT_TRUE(installed) << installed.error();
  // Replacing the installation itself answers null; only the hand-over of a Debian package answers
  // an object.
  EXPECT_TRUE(installed->is_null());
  EXPECT_EQ(snapshot(root_ / "app"), kNewFiles);
  // The replaced application must still carry the owner's execute bit.
  EXPECT_EQ(fs::status(root_ / "app" / "glimmerdock").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // At least a start notice, one chunk and a finish notice.
  ASSERT_GE(notices.size(), 3u);
  EXPECT_EQ(notices.front().name, "shell:update-started");
  // With an empty prefix the length is known: an 812-byte package gives {"total":812}. Under
  // /nolength the total is null.
  const bool length_known = std::string(param.path_prefix).empty();
  EXPECT_EQ(notices.front().payload.dump(),
            length_known ? R"({"total":)" + std::to_string(size) + "}" : std::string(R"({"total":null})"));
  EXPECT_EQ(notices.back().name, "shell:update-finished");
  EXPECT_EQ(notices.back().payload.dump(), "{}");
  std::size_t received = 0;
  // Every notice between the first and the last must be a chunk. Their lengths must add up to
  // exactly the package size, so no byte is counted twice or missed.
  for (std::size_t i = 1; i + 1 < notices.size(); ++i) {
    ASSERT_EQ(notices[i].name, "shell:update-chunk");
    received += notices[i].payload["length"].get<std::size_t>();
  }
  EXPECT_EQ(received, size);
}

// Both signing modes, each with a different carrier, plus a download whose total is not announced.
INSTANTIATE_TEST_SUITE_P(
    Updater, GoodUpdate,
    ::testing::Values(GoodCase{"PrehashedSignatureAsBase64", Signing::Prehashed, Carried::Base64, ""},
                      GoodCase{"LegacySignatureAsText", Signing::Legacy, Carried::Text, ""},
                      GoodCase{"NoContentLength", Signing::Prehashed, Carried::Base64, "/nolength"}),
    [](const auto& test) { return std::string(test.param.name); });

// Each case breaks one thing in the running fixture and returns the exact error that install must
// give.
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
  // Whatever failed, the app folder holds exactly the old files and no staging folder remains.
  EXPECT_EQ(snapshot(root_ / "app"), kOldFiles);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Prefixes of the two install failure families; the text after them names the one check that
// failed.
const std::string kVerify = "Update signature verification failed: ";
const std::string kInstall = "Update installation failed: ";

INSTANTIATE_TEST_SUITE_P(
    Updater, FailedUpdate,
    ::testing::Values(
        FailureCase{"SignatureOfOtherData",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      write_file(f.root_ / "other.bin", "something else");
                      // A genuine signature by the right key, but over other.bin's bytes, so only
                      // the content check can fail.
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
                      // Editing the trusted comment after signing breaks minisign's global
                      // signature, which covers the comment, while the package bytes stay
                      // untouched.
                      const auto signature =
                          replace_all(f.sign(f.www_ / "pkg.zip"), "version:1.0.15", "version:9.9.9");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", signature);
                      return kVerify + "the trusted comment does not match its signature";
                    }},
        FailureCase{
            "OlderPackageOfferedAsNewerVersion",
            [](Updater& f) {
              // The comment is validly signed but says 1.0.13 while the feed says 99.0.0. The
              // feed's version must match the one in the signed comment.
              f.make_package("pkg.zip", kNewFiles);
              f.publish("99.0.0", f.server_->base() + "/pkg.zip",
                        f.sign(f.www_ / "pkg.zip", "key", Signing::Prehashed,
                               "version:1.0.13 platform:linux-x86_64 file:pkg.zip"));
              return kVerify +
                     "the trusted comment \"version:1.0.13 platform:linux-x86_64 file:pkg.zip\" is not "
                     "\"version:99.0.0 platform:linux-x86_64 file:pkg.zip\"";
            }},
        FailureCase{
            "PackageOfAnotherPlatform",
            [](Updater& f) {
              // Signed for windows-x86_64 while this installation asks for linux-x86_64, so the
              // platform field disagrees.
              f.make_package("pkg.zip", kNewFiles);
              f.publish("1.0.15", f.server_->base() + "/pkg.zip",
                        f.sign(f.www_ / "pkg.zip", "key", Signing::Prehashed,
                               "version:1.0.15 platform:windows-x86_64 file:pkg.zip"));
              return kVerify +
                     "the trusted comment \"version:1.0.15 platform:windows-x86_64 file:pkg.zip\" is not "
                     "\"version:1.0.15 platform:linux-x86_64 file:pkg.zip\"";
            }},
        FailureCase{
            "PackageSignedUnderAnotherName",
            [](Updater& f) {
              f.make_package("pkg.zip", kNewFiles);
              // The same bytes served as old.zip, while the signed comment names pkg.zip, so only
              // the file field disagrees.
              fs::copy_file(f.www_ / "pkg.zip", f.www_ / "old.zip");
              f.publish("1.0.15", f.server_->base() + "/old.zip", f.sign(f.www_ / "pkg.zip"));
              return kVerify +
                     "the trusted comment \"version:1.0.15 platform:linux-x86_64 file:pkg.zip\" is not "
                     "\"version:1.0.15 platform:linux-x86_64 file:old.zip\"";
            }},
        FailureCase{"CommentOfAPlainMinisignSignature",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      // A free-form comment lacks the version, platform and file fields, so it can
                      // never equal the expected comment.
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip",
                                f.sign(f.www_ / "pkg.zip", "key", Signing::Prehashed, "glimmerdock 1.0.15"));
                      return kVerify +
                             "the trusted comment \"glimmerdock 1.0.15\" is not "
                             "\"version:1.0.15 platform:linux-x86_64 file:pkg.zip\"";
                    }},
        FailureCase{"GarbageSignature",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      // Text keeps the garbage unencoded, so it reaches the verifier exactly as
                      // written.
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", "not a signature", Carried::Text);
                      return kVerify + "the signature is not a minisign signature";
                    }},
        FailureCase{"PublicKeyNotBase64",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      // Changed after publishing, so the feed and signature are fine and only the
                      // configured key is broken.
                      f.config_.public_key_b64 = "not*base64";
                      return kVerify + "the built-in public key is not Base64 text";
                    }},
        FailureCase{"PackageCutShortInTransit",
                    [](Updater& f) {
                      const auto size = f.make_package("pkg.zip", kNewFiles);
                      // The expected message counts size - size / 2 bytes still owed: a 1001-byte
                      // package leaves 1001 - 500 = 501.
                      f.publish("1.0.15", f.server_->base() + "/short/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return "Update download failed: GET {base}/short/pkg.zip: transfer closed with " +
                             std::to_string(size - size / 2) + " bytes remaining to read";
                    }},
        // A server that keeps the connection alive with a trickle is cut off by the
        // minimum transfer rate, long before the overall limit.
        FailureCase{"PackageDrippedSlowly",
                    [](Updater& f) {
                      // The expectation sets the lower limit at 1024 bytes per second over 20
                      // seconds.
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/drip/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return std::string(
                          "Update download failed: GET {base}/drip/pkg.zip: Operation too slow. "
                          "Less than 1024 bytes/sec transferred the last 20 seconds");
                    }},
        FailureCase{"TruncatedPackageFile",
                    [](Updater& f) {
                      const auto size = f.make_package("pkg.zip", kNewFiles);
                      // Signed before cutting, so the signature is genuine but covers 40 more
                      // bytes than the server now sends.
                      const auto signature = f.sign(f.www_ / "pkg.zip");
                      fs::resize_file(f.www_ / "pkg.zip", size - 40);
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", signature);
                      return kVerify + "the signature does not match the package";
                    }},
        FailureCase{"PackageMissing",
                    [](Updater& f) {
                      f.make_package("pkg.zip", kNewFiles);
                      f.publish("1.0.15", f.server_->base() + "/missing.zip", f.sign(f.www_ / "pkg.zip"));
                      // The URL names a file that is not in www, so the download fails with 404
                      // before any verification.
                      return std::string("Update download failed: GET {base}/missing.zip answered HTTP 404");
                    }},
        FailureCase{"SignedButNotZip",
                    [](Updater& f) {
                      // Correctly signed bytes that are not a ZIP pass verification and fail only
                      // at extraction, under the installation prefix.
                      write_file(f.www_ / "pkg.zip", "plain text, not an archive");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall + "the package is not a ZIP archive";
                    }},
        FailureCase{"EmptyPackage",
                    [](Updater& f) {
                      // The only entry is named "resources/" with empty content, so the archive
                      // has an entry but no file to install.
                      f.make_package("pkg.zip", {}, "--entry 'resources/='");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall + "the package holds no files";
                    }},
        FailureCase{"EntryClimbingOutOfTheInstallation",
                    [](Updater& f) {
                      // Adds ../escaped.txt beside the good files; the whole update is refused and
                      // none of the good files are installed.
                      f.make_package("pkg.zip", kNewFiles, "--entry '../escaped.txt=owned'");
                      f.publish("1.0.15", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall +
                             "the package entry \"../escaped.txt\" points outside the installation directory";
                    }},
        FailureCase{"EntryDamagedInsideTheArchive",
                    [](Updater& f) {
                      // --stored keeps entries uncompressed, so "new sidecar" appears as plain
                      // bytes that can be edited in place. The edit keeps the same length and the
                      // signature is made afterwards, so only the entry's own integrity check can
                      // catch it.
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
                      // The feed offers the running version itself: install refuses it, while
                      // update_check simply answers null.
                      f.publish("1.0.14", f.server_->base() + "/pkg.zip", f.sign(f.www_ / "pkg.zip"));
                      return kInstall + "the feed offers no version newer than 1.0.14";
                    }},
        FailureCase{"MalformedFeed",
                    [](Updater& f) {
                      // The JSON breaks off after the first member; install reports it under its
                      // own prefix rather than as a check failure.
                      write_file(f.www_ / "updates" / "latest.json", R"({"version":"1.0.15",)");
                      return kInstall + "the feed at {base}/updates/latest.json is not valid JSON";
                    }}),
    [](const auto& test) { return std::string(test.param.name); });

struct CheckCase {
  const char* name;
  // The raw text written as latest.json for this case.
  std::string feed;
  // A JSON text, or the failure text when it starts with "Update".
  std::string answer;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class FeedCheck : public Updater, public ::testing::WithParamInterface<CheckCase> {};

// One body serves both kinds of case: an answer starting with "Update" is an expected error text,
// anything else is the expected JSON dump. {feed} becomes the feed's full URL.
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

// Builds a feed with one linux-x86_64 entry; `rest` goes between version and platforms, and
// passing "" leaves notes out.
std::string feed(const std::string& version, const std::string& rest = R"("notes":"n",)") {
  return R"({"version":")" + version + R"(",)" + rest +
         R"("platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/p.zip","signature":"c2ln"}}})";
}

// Shared start of every feed fault message; the case adds what is wrong with the feed.
const std::string kCheck = "Update check failed: the feed at {feed} ";

// A pre-release of 1.0.14 counts as older than 1.0.14 and is not offered. Missing notes and null
// notes both answer notes:null, while notes of another type are a fault.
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

// www holds no feed file, so the feed request itself answers 404 and the check reports it.
TEST_F(Updater, MissingFeedIsAnError) {
  const auto answer = gd::update::update_check(config_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Update check failed: GET " + server_->base() + "/updates/latest.json answered HTTP 404");
}

// An empty server turns updates off: the check quietly answers null, and install fails before any
// notice is sent.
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

// The package asks for setuid, world-writable, owner-only and group-writable modes, and the
// installer must replace each.
TEST_F(Updater, InstalledFilesGetOrdinaryModesWhateverThePackageAsks) {
  make_package("pkg.zip",
               {{"glimmerdock", "app"},
                {"extractor", "sidecar"},
                {"icons/logo.png", "png"},
                {"share/tool.sh", "script"},
                {"share/notes.txt", "text"}},
               "",
               {{"glimmerdock", fs::perms(04777)},
                {"extractor", fs::perms(0700)},
                {"icons/logo.png", fs::perms(0666)},
                {"share/tool.sh", fs::perms(0775)},
                {"share/notes.txt", fs::perms(0600)}});
  publish("1.0.15", server_->base() + "/pkg.zip", sign(www_ / "pkg.zip"));
  std::vector<Notice> notices;
  // Without a umask the modes would be whatever the extraction asks for.
  const mode_t umask_before = umask(0);
  const auto installed = install(notices);
  // Restored at once so the tests that follow run with the usual mask.
  umask(umask_before);
  ASSERT_TRUE(installed) << installed.error();

  std::map<std::string, unsigned> modes;
  // symlink_status reports a link's own mode, and folders are listed too, so created folders are
  // checked along with files.
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "app"))
    modes[fs::relative(entry.path(), root_ / "app").string()] =
        static_cast<unsigned>(entry.symlink_status().permissions() & fs::perms::mask);
  // Any file asked with an execute bit becomes 0755, every other file 0644, and every folder 0755.
  // For example, 04777 loses setuid, 0700 gains read for others, and 0666 loses group and world
  // write.
  const std::map<std::string, unsigned> expected{
      {"glimmerdock", 0755}, {"extractor", 0755},     {"icons", 0755},          {"icons/logo.png", 0644},
      {"share", 0755},       {"share/tool.sh", 0755}, {"share/notes.txt", 0644}};
  EXPECT_EQ(modes, expected);
}

class PlainHttpFeed : public Updater, public ::testing::WithParamInterface<const char*> {};

// None of these hosts is contacted: the refusal comes before any request.
TEST_P(PlainHttpFeed, IsRefusedUnlessServedByThisMachine) {
  config_.server = GetParam();
  const std::string feed = std::string(GetParam()) + "/updates/latest.json";
  const auto answer = gd::update::update_check(config_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Update check failed: the feed at " + feed + " is not served over https");
  std::vector<Notice> notices;
  const auto installed = install(notices);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update installation failed: the feed at " + feed + " is not served over https");
  // The refusal happens before any download, so the app folder keeps the old files.
  EXPECT_EQ(snapshot(root_ / "app"), kOldFiles);
}

INSTANTIATE_TEST_SUITE_P(Updater, PlainHttpFeed,
                         ::testing::Values("http://192.0.2.1", "http://updates.example:8080",
                                           "http://127.0.0.1.example", "http://localhost"),
                         [](const auto& test) { return "Case" + std::to_string(test.index); });

using gd::update::detail::Owner;

struct OwnerCase {
  const char* name;
  // Below the test's folder unless absolute.
  std::string path;
  Owner owner;
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class InstallationOwner : public Updater, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(InstallationOwner, IsThePackageManagerUnderUsrOrWhereDpkgListsTheFolder) {
  // Listing "/." and "/usr" as well as the app folder means a listed parent must not count.
  // PortableFolder, under the root and so under "/.", must stay Itself.
  write_file(
      root_ / "dpkg" / "info" / "glimmerdock.list",
      "/.\n/usr\n" + (root_ / "app").string() + "\n" + (root_ / "app" / "glimmerdock").string() + "\n");
  // The list of another package counts as well, so any package's list can claim a folder.
  write_file(root_ / "dpkg" / "info" / "other.list", (root_ / "elsewhere").string() + "\n");
  fs::create_directories(root_ / "app2");
  // A link to app must resolve to the listed folder to count as owned.
  fs::create_directory_symlink(root_ / "app", root_ / "launcher-link");
  const fs::path path =
      GetParam().path.starts_with("/") ? fs::path(GetParam().path) : root_ / GetParam().path;
  // With the database, ownership follows the lists. With none, only paths under /usr/ belong to
  // the package manager.
  EXPECT_EQ(gd::update::detail::installation_owner(path, root_ / "dpkg"), GetParam().owner);
  EXPECT_EQ(gd::update::detail::installation_owner(path, root_ / "no-database"),
            GetParam().path.starts_with("/usr/") ? Owner::PackageManager : Owner::Itself);
}

INSTANTIATE_TEST_SUITE_P(
    Updater, InstallationOwner,
    ::testing::Values(OwnerCase{"UnderUsrLib", "/usr/lib/glimmerdock", Owner::PackageManager},
                      OwnerCase{"UnderUsrLocal", "/usr/local/glimmerdock", Owner::PackageManager},
                      OwnerCase{"ListedByDpkg", "app", Owner::PackageManager},
                      OwnerCase{"ListedWithATrailingSlash", "app/", Owner::PackageManager},
                      OwnerCase{"ReachedThroughALink", "launcher-link", Owner::PackageManager},
                      OwnerCase{"ListedInAnotherPackagesList", "elsewhere", Owner::PackageManager},
                      OwnerCase{"NameSharingAListedPrefix", "app2", Owner::Itself},
                      OwnerCase{"PortableFolder", "portable", Owner::Itself}),
    [](const auto& test) { return std::string(test.param.name); });

// The package file name both appears in the signed comment and names the file saved in Downloads.
const std::string kDeb = "glimmerdock_1.0.15_amd64.deb";
// The published package's bytes below, as sha256sum gives them.
const std::string kDebSha256 = "5f20d5b87378bdcbe80e7ce6c468c3000653d1b95aad0436f8d65d8ef881b86a";

// The application installed by the package manager: a dpkg database that lists its folder
// and a home of its own for the Downloads folder.
class PackageInstallation : public Updater {
 public:
  // HOME points into the root so Downloads resolves there. XDG_CONFIG_HOME is unset so
  // user-dirs.dirs is read from that home's .config, as the HandOver cases expect.
  void SetUp() override {
    Updater::SetUp();
    write_file(root_ / "dpkg" / "info" / "glimmerdock.list", "/.\n" + (root_ / "app").string() + "\n");
    config_.package_database = root_ / "dpkg";
    saved_home_ = std::getenv("HOME");
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) saved_config_ = config;
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    make_package("pkg.zip", kNewFiles);
    // Fixed bytes whose hash the answer must report as kDebSha256.
    write_file(www_ / kDeb, "!<arch>\ndebian-binary of the new version");
  }
  // Puts back HOME and XDG_CONFIG_HOME only where they had a value before SetUp.
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_, 1);
    if (saved_config_) setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    Updater::TearDown();
  }

  // Publishes the archive entry and a linux-x86_64-deb entry side by side; deb_comment lets a test
  // sign the .deb for the wrong platform.
  void publish_both(const std::string& deb_comment) {
    ordered_json feed;
    feed["version"] = "1.0.15";
    feed["platforms"]["linux-x86_64"] = entry(server_->base() + "/pkg.zip", sign(www_ / "pkg.zip"));
    feed["platforms"]["linux-x86_64-deb"] =
        entry(server_->base() + "/" + kDeb, sign(www_ / kDeb, "key", Signing::Prehashed, deb_comment));
    write_file(www_ / "updates" / "latest.json", feed.dump());
  }

  const char* saved_home_ = nullptr;
  std::optional<std::string> saved_config_;
};

enum class Handler { Opens, Missing };
enum class Quoted { No, Yes };

// One hand-over case: an optional user-dirs.dirs, whether the open handler succeeds, the expected
// save folder, and whether the command quotes the path.
struct HandOverCase {
  const char* name;
  // The user-dirs.dirs file's text; none: no such file.
  std::optional<std::string> user_dirs;
  Handler handler;
  // Below the test's home.
  std::string saved_in;
  // Whether the command shows the saved path in quotes.
  Quoted quoted;
};

void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.name; }

class HandOver : public PackageInstallation, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, SavesTheVerifiedDebianPackageInDownloadsAndNeverTouchesTheInstallation) {
  const auto& param = GetParam();
  if (param.user_dirs) write_file(root_ / "home" / ".config" / "user-dirs.dirs", *param.user_dirs);
  publish_both("version:1.0.15 platform:linux-x86_64-deb file:" + kDeb);
  std::vector<fs::path> opened;
  std::vector<Notice> notices;
  // The callback records the path it gets, and for Missing it fails. The install still succeeds
  // and reports opened as false.
  const auto installed = install(notices, [&](const fs::path& file) -> gd::Result<void> {
    opened.push_back(file);
    if (param.handler == Handler::Missing) return gd::fail("No application opens " + file.string());
    return {};
  });
  ASSERT_TRUE(installed) << installed.error();

  // Saved under the download folder named by user-dirs.dirs, or under Downloads when that file is
  // absent.
  const fs::path saved = root_ / "home" / param.saved_in / kDeb;
  EXPECT_EQ(read_file(saved), read_file(www_ / kDeb));
  EXPECT_EQ(opened, std::vector<fs::path>{saved});
  // The command shows the path bare when it is plain and quoted when it is not, as for the
  // accented folder name here.
  const std::string word = param.quoted == Quoted::Yes ? "'" + saved.string() + "'" : saved.string();
  EXPECT_EQ(installed->dump(), ordered_json({{"saved", saved.string()},
                                             {"opened", param.handler == Handler::Opens},
                                             {"command", "sudo apt-get install " + word},
                                             {"sha256", kDebSha256}})
                                   .dump());
  EXPECT_EQ(snapshot(root_ / "app"), kOldFiles);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The hand-over still ends with the finish notice, like a self-replacing update.
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().name, "shell:update-finished");
}

INSTANTIATE_TEST_SUITE_P(
    Updater, HandOver,
    ::testing::Values(
        HandOverCase{"OpenedByTheDefaultHandler", std::nullopt, Handler::Opens, "Downloads", Quoted::No},
        HandOverCase{"NoHandlerForDebianPackages", std::nullopt, Handler::Missing, "Downloads", Quoted::No},
        HandOverCase{"DownloadsFolderOfUserDirs",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
                     Handler::Opens, "Téléchargements", Quoted::Yes}),
    [](const auto& test) { return std::string(test.param.name); });

// A file of the same name in Downloads, or a link planted there, is neither replaced nor
// written through: the package gets the next free keep-both name.
TEST_F(PackageInstallation, SavesBesideFilesOfTheSameNameAndReplacesNone) {
  // Downloads is created by write_file here, holding the user's file under the package's own name.
  const fs::path downloads = root_ / "home" / "Downloads";
  write_file(downloads / kDeb, "the user's own file");
  write_file(root_ / "elsewhere", "a file a link points to");
  // The "(2)" name is taken by a link, and even a link to another file counts as taken, so the
  // next free name is "(3)".
  fs::create_symlink(root_ / "elsewhere", downloads / "glimmerdock_1.0.15_amd64 (2).deb");
  publish_both("version:1.0.15 platform:linux-x86_64-deb file:" + kDeb);
  std::vector<Notice> notices;
  const auto installed = install(notices, [](const fs::path&) -> gd::Result<void> { return {}; });
  ASSERT_TRUE(installed) << installed.error();

  const fs::path saved = downloads / "glimmerdock_1.0.15_amd64 (3).deb";
  EXPECT_EQ((*installed)["saved"], saved.string());
  EXPECT_EQ((*installed)["command"], "sudo apt-get install '" + saved.string() + "'");
  EXPECT_EQ((*installed)["sha256"], kDebSha256);
  EXPECT_EQ(read_file(saved), read_file(www_ / kDeb));
  EXPECT_EQ(read_file(downloads / kDeb), "the user's own file");
  EXPECT_EQ(read_file(root_ / "elsewhere"), "a file a link points to");
}

TEST_F(PackageInstallation, RefusesADebianPackageSignedForAnotherPlatformAndSavesNothing) {
  // The .deb carries the archive's platform name in its comment, so verification fails before
  // anything is saved or opened.
  publish_both("version:1.0.15 platform:linux-x86_64 file:" + kDeb);
  std::vector<Notice> notices;
  bool opened = false;
  const auto installed = install(notices, [&](const fs::path&) -> gd::Result<void> {
    opened = true;
    return {};
  });
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            kVerify + "the trusted comment \"version:1.0.15 platform:linux-x86_64 file:" + kDeb +
                "\" is not \"version:1.0.15 platform:linux-x86_64-deb file:" + kDeb + "\"");
  EXPECT_FALSE(opened);
  // Not even the Downloads folder is created.
  EXPECT_FALSE(fs::exists(root_ / "home" / "Downloads"));
  EXPECT_EQ(snapshot(root_ / "app"), kOldFiles);
}

TEST_F(PackageInstallation, FeedWithoutADebianPackageIsAnError) {
  // Only the archive entry is published, so a package-manager installation finds no
  // linux-x86_64-deb entry and fails before any notice.
  publish("1.0.15", server_->base() + "/pkg.zip", sign(www_ / "pkg.zip"));
  std::vector<Notice> notices;
  const auto installed = install(notices);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kInstall + "the feed at " + server_->base() +
                                   "/updates/latest.json has no package for linux-x86_64-deb");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(snapshot(root_ / "app"), kOldFiles);
}

TEST(Restart, RunsTheExecutableInPlaceOfTheProcess) {
  // restart replaces the running process, so it is called in a forked child. /bin/true exits 0,
  // while a return from restart would reach _exit(3).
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
  // A missing executable returns an error to the caller, with the system's reason, instead of
  // replacing the process.
  const auto restarted = gd::update::restart("/nonexistent/glimmerdock");
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(),
            "Restart failed: cannot run /nonexistent/glimmerdock: No such file or directory");
}

}  // namespace
