// The headless runner's set-up ping and shell-operation lines, against local stand-ins for
// the usage endpoint and the update server.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../analytics/local_server.h"
#include "support/backend_process.h"

namespace {

namespace fs = std::filesystem;
using gd::test::run_backend;
using nlohmann::ordered_json;

const std::string kSource = GLIMMERDOCK_SOURCE_DIR;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sh(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

TEST(Runner, SetupSendsOneUsagePingAndCreatesTheInstallationId) {
  const fs::path dir = gd::test::make_temp_dir();
  gd::testing::LocalServer endpoint(kSource + "/tests/analytics/ping_server.py",
                                    {(dir / "log").string(), "answer"});
  const auto run = run_backend(
      {"--data-dir", (dir / "data").string(), "--usage-endpoint", endpoint.base(), "--setup"}, {});
  EXPECT_EQ(run.exit_code, 0);
  const auto log = read(dir / "log");
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  const auto request = nlohmann::json::parse(log);
  EXPECT_EQ(request["path"], "/api/ping");
  const auto id = read(dir / "data" / ".install_id");
  EXPECT_NE(request["body"].get<std::string>().find(id), std::string::npos);

  const auto again =
      run_backend({"--data-dir", (dir / "data").string(), "--usage-endpoint", endpoint.base()}, {});
  EXPECT_EQ(read(dir / "log"), log) << "without --setup nothing is sent";
}

TEST(Runner, UpdateOperationsCheckTheFeedAndInstallASignedPackage) {
  const fs::path dir = gd::test::make_temp_dir();
  fs::create_directories(dir / "www" / "updates");
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app" / "glimmerdock") << "old";
  fs::create_directories(dir / "new");
  std::ofstream(dir / "new" / "glimmerdock") << "new";
  sh("minisign -G -W -p " + (dir / "key.pub").string() + " -s " + (dir / "key.sec").string() + " >/dev/null");
  sh("/usr/bin/python3 " + kSource + "/tests/update/make_package.py " + (dir / "www" / "pkg.zip").string() +
     " " + (dir / "new").string());
  sh("minisign -S -q -s " + (dir / "key.sec").string() + " -m " + (dir / "www" / "pkg.zip").string() +
     " -x " + (dir / "pkg.minisig").string() +
     " -t 'version:1.0.15 platform:linux-x86_64 file:pkg.zip' </dev/null");
  gd::testing::LocalServer server(kSource + "/tests/update/update_server.py", {(dir / "www").string()});
  ordered_json feed = {
      {"version", "1.0.15"},
      {"notes", "Faster crawls"},
      {"platforms",
       {{"linux-x86_64", {{"url", server.base() + "/pkg.zip"}, {"signature", read(dir / "pkg.minisig")}}}}}};
  std::ofstream(dir / "www" / "updates" / "latest.json") << feed.dump();
  const std::string key = sh("base64 -w0 " + (dir / "key.pub").string());

  const auto run = run_backend({"--data-dir", (dir / "data").string(), "--update-server", server.base(),
                                "--update-key", key, "--install-dir", (dir / "app").string()},
                               {R"({"id":1,"op":"app_version"})", R"({"id":2,"op":"update_check"})"});
  EXPECT_EQ(run.reply(1)["ok"], "1.0.14");
  EXPECT_EQ(run.reply(2)["ok"], (ordered_json{{"version", "1.0.15"}, {"notes", "Faster crawls"}}));

  const auto install = run_backend({"--data-dir", (dir / "data").string(), "--update-server", server.base(),
                                    "--update-key", key, "--install-dir", (dir / "app").string()},
                                   {R"({"id":3,"op":"update_install"})"});
  EXPECT_TRUE(install.reply(3)["ok"].is_null()) << install.reply(3).dump();
  EXPECT_EQ(install.events("shell:update-started").size(), 1U);
  EXPECT_FALSE(install.events("shell:update-chunk").empty());
  EXPECT_EQ(install.events("shell:update-finished").size(), 1U);
  EXPECT_EQ(read(dir / "app" / "glimmerdock"), "new");
}

}  // namespace
