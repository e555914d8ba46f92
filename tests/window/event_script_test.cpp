/*
 * Checks that gd::shell::event_script produces JavaScript which delivers an event name and JSON
 * payload to the page unchanged. Each test writes the script after a stub window object into a
 * temporary file and runs it with node through the shell. deliver_in_javascript collects the
 * stub's stdout and parses it back as JSON, so these tests need node on the PATH.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shell/app_window.h"
#include "support/temp_dir.h"

namespace {

// Runs the event script in Node.js with a page stub that prints what it received.
nlohmann::json deliver_in_javascript(const std::string& script) {
  const gd::test::TempDir dir;
  const auto file = dir.path() / "event.js";
  std::ofstream(file, std::ios::binary)
      << "const window = { __glimmerdockEvent: (e) => process.stdout.write(JSON.stringify(e)) };\n"
      << script << "\n";
  // The unique_ptr closes the stream with pclose, which also waits for the process to exit.
  std::unique_ptr<FILE, int (*)(FILE*)> node(popen(("node " + file.string()).c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  // Reads until EOF so output longer than the buffer is fully collected.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, node.get())) > 0;) out.append(buffer, n);
  return nlohmann::json::parse(out);
}

TEST(EventScript, HostileTextsArriveIntact) {
  const std::string hostile =
      "https://x/\"q\"\\back</script><script>alert(1)</script>\u2028\u2029'`${x}`\n\r\t";
  nlohmann::ordered_json payload = {{"message", hostile}, {"list", {hostile, ""}}};
  const auto received = deliver_in_javascript(gd::shell::event_script("extract-progress", payload));
  EXPECT_EQ(received["event"], "extract-progress");
  EXPECT_EQ(received["payload"]["message"], hostile);
  EXPECT_EQ(received["payload"]["list"][0], hostile);
}

TEST(EventScript, InvalidUtf8IsReplacedNotDropped) {
  const auto received = deliver_in_javascript(
      gd::shell::event_script("extract-error", nlohmann::ordered_json("bad \xff byte")));
  // The invalid byte must become a replacement sequence rather than vanish.
  EXPECT_EQ(received["payload"], "bad \xEF\xBF\xBD byte");
}

TEST(EventScript, IsHarmlessWhenThePageHasNoListener) {
  const gd::test::TempDir dir;
  const auto file = dir.path() / "nolistener.js";
  // The stub has no listener, so the script must still exit with status 0 rather than throw.
  std::ofstream(file) << "const window = {};\n" << gd::shell::event_script("x", nullptr) << "\n";
  EXPECT_EQ(std::system(("node " + file.string()).c_str()), 0);
}

}  // namespace
