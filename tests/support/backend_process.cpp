/*
 * Runs the built backend executable once as a shell command. Requests are written one per line to
 * a temporary file used as its standard input. The run collects the exit status, the standard
 * output parsed as one JSON value per line, and the standard error text. BackendRun then finds
 * replies by request id and event payloads by event name among those lines.
 */
#include "support/backend_process.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace gd::test {
namespace {

// Wraps text in single quotes for the shell. An embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

nlohmann::ordered_json BackendRun::reply(const nlohmann::json& id) const {
  for (const auto& line : lines) {
    // Returns the first line with a matching id, or JSON null if no line has it.
    if (line.contains("id") && line["id"] == id) return line;
  }
  return nullptr;
}

std::vector<nlohmann::ordered_json> BackendRun::events(const std::string& name) const {
  std::vector<nlohmann::ordered_json> found;
  for (const auto& line : lines) {
    if (line.contains("event") && line["event"] == name) found.push_back(line["payload"]);
  }
  return found;
}

BackendRun run_backend(const std::vector<std::string>& options, const std::vector<std::string>& requests,
                       const std::string& shell_prefix) {
  const std::filesystem::path dir = make_temp_dir();
  {
    std::ofstream input(dir / "in.jsonl", std::ios::binary);
    for (const auto& request : requests) input << request << "\n";
  }
  // Output goes through a pipe so that a limit set by the prefix binds the runner only.
  std::string command =
      "(" + shell_prefix + " exec " + quoted(std::string(GLIMMERDOCK_BUILD_DIR) + "/glimmerdock-backend");
  for (const auto& option : options) command += " " + quoted(option);
  command += " < " + quoted((dir / "in.jsonl").string()) + " 2> " + quoted((dir / "err.txt").string()) +
             ") | cat > " + quoted((dir / "out.jsonl").string());
  // std::system returns a wait status, decoded below. -1 marks a run that did not exit normally,
  // such as one ended by a signal.
  const int status = std::system(command.c_str());

  BackendRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream out(slurp(dir / "out.jsonl"));
  // Each output line must be one complete JSON value; parse throws on anything else.
  for (std::string line; std::getline(out, line);) run.lines.push_back(nlohmann::ordered_json::parse(line));
  run.stderr_text = slurp(dir / "err.txt");
  // The temporary files are deleted only after both outputs have been read.
  std::filesystem::remove_all(dir);
  return run;
}

}  // namespace gd::test
