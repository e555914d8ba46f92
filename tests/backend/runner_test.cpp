// The headless runner's set-up ping and shell-operation lines, against local stand-ins for
// the usage endpoint and the update server.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/config.h"
#include "support/backend_process.h"
#include "support/local_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::test::run_backend;
using nlohmann::ordered_json;

// Comes from the build, which passes the source tree's root.
const std::string kSource = GLIMMERDOCK_SOURCE_DIR;
// A version above the build's, whatever the build's is.
const std::string kNewer = std::to_string(std::stoi(gd::config::kVersion) + 1) + ".0.0";

// Whole file as raw bytes; a missing file gives an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the command through the shell and collects its standard output until fread returns 0; the
// unique_ptr's deleter calls pclose, which waits for the command to finish.
std::string sh(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

// The first run passes --setup and must post exactly one request; the second run omits it and must
// leave the log byte for byte as it was.
TEST(Runner, SetupSendsOneUsagePingAndCreatesTheInstallationId) {
  const fs::path dir = gd::test::make_temp_dir();
  gd::testing::LocalServer endpoint(kSource + "/tests/analytics/ping_server.py",
                                    {(dir / "log").string(), "answer"});
  const auto run = run_backend(
      {"--data-dir", (dir / "data").string(), "--usage-endpoint", endpoint.base(), "--setup"}, {});
  EXPECT_EQ(run.exit_code, 0);
  const auto log = read(dir / "log");
  // Exactly one newline means exactly one logged request, so the whole log can then be parsed as a
  // single JSON object.
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  const auto request = nlohmann::json::parse(log);
  EXPECT_EQ(request["path"], "/api/ping");
  const auto id = read(dir / "data" / ".install_id");
  // The stored identifier must appear somewhere inside the posted body text.
  EXPECT_NE(request["body"].get<std::string>().find(id), std::string::npos);

  const auto again =
      run_backend({"--data-dir", (dir / "data").string(), "--usage-endpoint", endpoint.base()}, {});
  EXPECT_EQ(read(dir / "log"), log) << "without --setup nothing is sent";
}

// A signed package of the given files, offered by the update server as the feed's entry for
// platform; answers the public key for --update-key.
struct UpdateServer {
  // Makes a minisign key pair without a password, signs dir/www/file with a trusted comment
  // carrying the version, platform and file name, starts the update server on dir/www, and writes
  // the feed whose entry points at that server's URL.
  UpdateServer(const fs::path& dir, const std::string& file, const std::string& platform) {
    fs::create_directories(dir / "www" / "updates");
    sh("minisign -G -W -p " + (dir / "key.pub").string() + " -s " + (dir / "key.sec").string() +
       " >/dev/null");
    // Input comes from /dev/null so minisign never waits on the terminal.
    sh("minisign -S -q -s " + (dir / "key.sec").string() + " -m " + (dir / "www" / file).string() + " -x " +
       (dir / "pkg.minisig").string() + " -t 'version:" + kNewer + " platform:" + platform + " file:" + file +
       "' </dev/null");
    // The server starts before the feed is written, because the entry's URL needs its port.
    server = std::make_unique<gd::testing::LocalServer>(kSource + "/tests/update/update_server.py",
                                                        std::vector<std::string>{(dir / "www").string()});
    const ordered_json entry = {{"url", server->base() + "/" + file},
                                {"signature", read(dir / "pkg.minisig")}};
    // ordered_json keeps insertion order, so the dumped feed lists version, notes and platforms in
    // that order.
    ordered_json feed = {{"version", kNewer}, {"notes", "Faster crawls"}, {"platforms", {{platform, entry}}}};
    // The application's own entry must be there whichever package the installation takes.
    if (platform != "linux-x86_64") feed["platforms"]["linux-x86_64"] = entry;
    std::ofstream(dir / "www" / "updates" / "latest.json") << feed.dump();
    // -w0 keeps the base64 key on one line, so it passes as a single argument.
    key = sh("base64 -w0 " + (dir / "key.pub").string());
  }
  std::unique_ptr<gd::testing::LocalServer> server;
  std::string key;
};

// Two separate backend runs: the first asks for the version and the feed, the second installs and
// must replace the app file's content "old" with "new".
TEST(Runner, UpdateOperationsCheckTheFeedAndInstallASignedPackage) {
  const fs::path dir = gd::test::make_temp_dir();
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app" / "glimmerdock") << "old";
  fs::create_directories(dir / "new");
  std::ofstream(dir / "new" / "glimmerdock") << "new";
  fs::create_directories(dir / "www");
  sh("/usr/bin/python3 " + kSource + "/tests/update/make_package.py " + (dir / "www" / "pkg.zip").string() +
     " " + (dir / "new").string());
  // The zip is built first, so the signature covers the finished package.
  const UpdateServer updates(dir, "pkg.zip", "linux-x86_64");

  const auto run =
      run_backend({"--data-dir", (dir / "data").string(), "--update-server", updates.server->base(),
                   "--update-key", updates.key, "--install-dir", (dir / "app").string()},
                  {R"({"id":1,"op":"app_version"})", R"({"id":2,"op":"update_check"})"});
  EXPECT_EQ(run.reply(1)["ok"], gd::config::kVersion);
  // The check reply carries only the version and notes, not the platform entries.
  EXPECT_EQ(run.reply(2)["ok"], (ordered_json{{"version", kNewer}, {"notes", "Faster crawls"}}));

  const auto install =
      run_backend({"--data-dir", (dir / "data").string(), "--update-server", updates.server->base(),
                   "--update-key", updates.key, "--install-dir", (dir / "app").string()},
                  {R"({"id":3,"op":"update_install"})"});
  EXPECT_TRUE(install.reply(3)["ok"].is_null()) << install.reply(3).dump();
  // One start and one finish event frame at least one chunk event of download progress.
  EXPECT_EQ(install.events("shell:update-started").size(), 1U);
  EXPECT_FALSE(install.events("shell:update-chunk").empty());
  EXPECT_EQ(install.events("shell:update-finished").size(), 1U);
  EXPECT_EQ(read(dir / "app" / "glimmerdock"), "new");
}

// The installation folder is one that dpkg lists; the stand-in for the desktop's handler of
// .deb files records what it was given.
TEST(Runner, PackageInstallationHandsTheDebianPackageToTheDesktopAndKeepsItsFiles) {
  // The dpkg folder's glimmerdock.list names the app folder, so the backend is expected to treat
  // the installation as package-managed and leave the app folder alone.
  const fs::path dir = gd::test::make_temp_dir();
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app" / "glimmerdock") << "installed by dpkg";
  fs::create_directories(dir / "dpkg" / "info");
  std::ofstream(dir / "dpkg" / "info" / "glimmerdock.list") << "/.\n" << (dir / "app").string() << "\n";
  const std::string deb = "glimmerdock_" + kNewer + "_amd64.deb";
  fs::create_directories(dir / "www");
  // Starts with the ar archive magic that .deb files use.
  std::ofstream(dir / "www" / deb) << "!<arch>\nthe new version";
  const UpdateServer updates(dir, deb, "linux-x86_64-deb");
  // The handler writes its first argument, with no newline, to dir/handed, which shows the path
  // the backend opened.
  std::ofstream(dir / "handler") << "#!/bin/sh\nprintf '%s' \"$1\" > " << (dir / "handed").string() << "\n";
  fs::permissions(dir / "handler", fs::perms(0755));

  const auto install =
      run_backend({"--data-dir", (dir / "data").string(), "--update-server", updates.server->base(),
                   "--update-key", updates.key, "--install-dir", (dir / "app").string(), "--package-database",
                   (dir / "dpkg").string(), "--open-with", (dir / "handler").string()},
                  {R"({"id":1,"op":"update_install"})"},
                  "export HOME=" + (dir / "home").string() + "; unset XDG_CONFIG_HOME;");
  const std::string saved = (dir / "home" / "Downloads" / deb).string();
  EXPECT_EQ(install.reply(1)["ok"],
            (ordered_json{{"saved", saved},
                          {"opened", true},
                          {"command", "sudo apt-get install " + saved},
                          // sha256sum of the package's bytes below
                          {"sha256", "99f9ed0af1650f6eba622872811007c21351dac9fea69d0876b04504c2294037"}}))
      << install.reply(1).dump();
  EXPECT_EQ(read(saved), "!<arch>\nthe new version");
  EXPECT_EQ(read(dir / "handed"), saved);
  EXPECT_EQ(read(dir / "app" / "glimmerdock"), "installed by dpkg");
  // The app folder still holds only its one original file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "app"), fs::directory_iterator()), 1);
}

}  // namespace
