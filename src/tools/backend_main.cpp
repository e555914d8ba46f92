// glimmerdock-backend: the application's command table and runs without a window. JSON
// lines in on standard input, replies and events as JSON lines out on standard output.

#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/config.h"
#include "common/runtime.h"
#include "contract/backend.h"
#include "contract/message.h"
#include "platform/data_dir.h"
#include "platform/process.h"
#include "tools/runner_options.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A request line may carry a whole image list, but never more than a message may hold;
// anything longer is refused without being kept in memory.
constexpr std::size_t kMaxLineBytes = gd::contract::kMaxMessageBytes;

// Serialises every write to standard output, so replies and events produced from different threads
// never interleave within a line.
class Output {
 public:
  void line(const ordered_json& value) {
    // Compact dump with invalid UTF-8 replaced instead of thrown, so a bad string in a payload
    // still produces a line; the text is built before taking the lock, which then covers only the
    // write.
    const std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed after each line, so a process reading this pipe sees every message as soon as it is
    // complete.
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Answers the native dialogs from --dialog in order (empty: cancelled; none left:
// cancelled), writes the clipboard to the --clipboard file and opens files with the
// --open-with program.
class ScriptedDesktop final : public gd::Desktop {
 public:
  ScriptedDesktop(std::vector<std::string> answers, std::optional<std::string> clipboard_file,
                  std::optional<std::string> open_with)
      : answers_(answers.begin(), answers.end()),
        clipboard_file_(std::move(clipboard_file)),
        open_with_(std::move(open_with)) {}

  std::optional<std::string> pick_folder() override { return next_answer(); }
  std::optional<std::string> pick_save_path(const gd::SaveDialogRequest&) override { return next_answer(); }
  gd::Result<void> copy_text(const std::string& text) override {
    if (!clipboard_file_) return gd::fail("Clipboard is not available");
    if (auto written = gd::replace_file(*clipboard_file_, text); !written)
      return gd::fail("Cannot write " + *clipboard_file_ + ": " + written.error());
    return {};
  }
  // Without --open-with this falls back to the base Desktop behaviour; otherwise it runs the
  // program with the file as its one argument and succeeds only when an Exited event with code 0
  // arrives before the events run out.
  gd::Result<void> open_file(const std::filesystem::path& file) override {
    if (!open_with_) return Desktop::open_file(file);
    auto started = gd::platform::start_process(*open_with_, {file.string()});
    if (!started) return gd::Error{started.error()};
    while (auto event = (*started)->next())
      if (const auto* exited = std::get_if<gd::platform::Exited>(&*event); exited && exited->code == 0)
        return {};
    return gd::fail(*open_with_ + " did not open " + file.string());
  }

 private:
  // Locked because dialogs may be asked for from more than one thread; each call consumes one
  // answer, and an empty answer still uses up its slot while reporting a cancel.
  std::optional<std::string> next_answer() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    if (answer.empty()) return std::nullopt;
    return answer;
  }

  std::mutex mutex_;
  std::deque<std::string> answers_;
  std::optional<std::string> clipboard_file_;
  std::optional<std::string> open_with_;
};

// Reads one line of at most kMaxLineBytes; an over-long line is consumed and reported.
enum class LineStatus { Ok, TooLong, End };

// Reads byte by byte; once a line reaches kMaxLineBytes its buffer is released and the rest is
// dropped up to the newline, so memory stays bounded; e.g. with a limit of 10, a 15-byte line
// gives TooLong and an empty line.
LineStatus read_line(std::string& line) {
  line.clear();
  bool too_long = false;
  for (;;) {
    const int c = std::getchar();
    // A last line without a newline is still returned as Ok or TooLong; End comes only when
    // nothing at all was read.
    if (c == EOF)
      return line.empty() && !too_long ? LineStatus::End : (too_long ? LineStatus::TooLong : LineStatus::Ok);
    if (c == '\n') return too_long ? LineStatus::TooLong : LineStatus::Ok;
    if (line.size() >= kMaxLineBytes) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
      continue;
    }
    if (!too_long) line.push_back(static_cast<char>(c));
  }
}

// Exactly one of ok or err is set, and the id is echoed as decode_message returned it, even when
// the request itself could not be decoded.
ordered_json reply_line(const json& id, const gd::contract::Reply& reply) {
  ordered_json out;
  out["id"] = id;
  if (reply) {
    out["ok"] = *reply;
  } else {
    out["err"] = reply.error();
  }
  return out;
}

void handle_line(const std::string& text, gd::Backend& backend, Output& out) {
  auto message = gd::contract::decode_message(text, gd::contract::Carrier::RunnerLine);
  // Captures the id by value and the output by reference, so the answer stays usable for as long
  // as the backend keeps the reply.
  auto answer = [&out, id = message.id](gd::contract::Reply result) { out.line(reply_line(id, result)); };
  if (!message.request) return answer(gd::fail(message.request.error()));
  const auto& request = *message.request;
  const auto reply = gd::contract::reply_once(request.name, answer);
  // Command requests go to the backend's command table; anything else is tried as a shell
  // operation, and a name neither knows gets an error reply.
  if (request.target == gd::contract::Target::Command)
    return backend.invoke(request.name, request.args, reply);
  if (!backend.shell_operation(request.name, request.args, reply)) {
    reply(gd::fail(gd::contract::unknown_operation_text(request.name)));
  }
}

int run(int argc, char** argv) {
  auto options = gd::tools::parse_runner_options(argc, argv);
  if (!options) {
    std::cerr << "glimmerdock-backend: " << options.error() << "\n" << gd::tools::runner_usage();
    return 2;
  }
  Output out;
  // Worker count is the hardware concurrency but at least two; hardware_concurrency may report 0,
  // which max turns into 2.
  gd::Runtime runtime(16, std::max(2U, std::thread::hardware_concurrency()));
  ScriptedDesktop desktop(options->dialog_answers, options->clipboard_file, options->open_with);
  auto emit = [&out](const std::string& name, const ordered_json& payload) {
    ordered_json event;
    event["event"] = name;
    event["payload"] = payload;
    out.line(event);
  };
  gd::Backend backend(runtime, desktop, emit, options->settings);
  if (options->setup) backend.start_usage_ping();

  std::string line;
  for (;;) {
    const auto status = read_line(line);
    if (status == LineStatus::End) break;
    // An over-long line was never kept, so its error reply carries a null id.
    if (status == LineStatus::TooLong) {
      out.line(reply_line(nullptr, gd::fail(gd::contract::message_too_long_text())));
      continue;
    }
    // Blank lines, including a lone carriage return, are skipped without any reply.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(line, backend, out);
  }
  runtime.wait_idle();
  return 0;
}

}  // namespace

// Any exception escaping run is reported on standard error with exit status 1; bad options return
// 2 from run.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "glimmerdock-backend: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "glimmerdock-backend: unexpected failure\n";
  }
  return 1;
}
