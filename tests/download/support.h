// Fixtures shared by the download tests: the local image server, an event recorder and a
// scripted desktop.
#pragma once

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/events.h"
#include "download/fetch.h"
#include "platform/desktop.h"
#include "support/local_server.h"

namespace gd::test {

namespace fs = std::filesystem;

// tests/download/image_server.py on a free port of 127.0.0.1, stopped with the object.
class DownloadServer : public gd::testing::LocalServer {
 public:
  // Starts the server script from the source tree with no extra arguments.
  DownloadServer() : LocalServer(GLIMMERDOCK_SOURCE_DIR "/tests/download/image_server.py", {}) {}
};

// The bytes /image/<name>?bytes=N serves.
inline std::string image_bytes(const std::string& name, std::size_t size = 64) {
  // The name plus two fixed bytes, repeated and cut to `size`. For example, "a.png" gives a 7-byte
  // seed; ten repeats make 70 bytes, cut to 64.
  std::string seed = name + std::string("\x00\xff", 2);
  std::string out;
  while (out.size() < size) out += seed;
  return out.substr(0, size);
}

// One emitted event, stored as text so tests can compare payloads exactly.
struct Event {
  std::string name;
  std::string payload;  // compact JSON text, member order as sent
  // Compares payload text, so member order matters; this is why the builders below use
  // `ordered_json`.
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.name << " " << e.payload; }

class EventLog {
 public:
  // The returned callback captures `this`, so the log must outlive every download using it. The
  // mutex lets a download on another thread emit while a test reads.
  EmitEvent emitter() {
    return [this](const std::string& name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload.dump()});
    };
  }
  // Returns a copy taken under the lock, so callers can inspect it while emitting continues.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// `ordered_json` keeps insertion order, so the dump matches the sender's current, total, filename,
// status order byte for byte.
inline Event progress(unsigned current, unsigned total, const std::string& filename,
                      const std::string& status) {
  nlohmann::ordered_json p;
  p["current"] = current;
  p["total"] = total;
  p["filename"] = filename;
  p["status"] = status;
  return {"download-progress", p.dump()};
}

inline Event complete(unsigned downloaded, unsigned failed, unsigned skipped) {
  nlohmann::ordered_json p;
  p["downloaded"] = downloaded;
  p["failed"] = failed;
  p["skipped"] = skipped;
  return {"download-complete", p.dump()};
}

inline Event error_event(const std::string& text) {
  return {"download-error", nlohmann::ordered_json(text).dump()};
}

// Answers dialogs from a script (none: cancelled) and records what was asked.
class ScriptedDesktop : public Desktop {
 public:
  // Consumed from the front, one per dialog; a nullopt entry or an empty queue answers as a
  // cancel.
  std::deque<std::optional<std::string>> answers;
  std::vector<SaveDialogRequest> save_requests;
  int folder_requests = 0;
  std::vector<std::string> copied;
  std::optional<std::string> clipboard_error;

  std::optional<std::string> pick_folder() override {
    ++folder_requests;
    return next();
  }
  std::optional<std::string> pick_save_path(const SaveDialogRequest& request) override {
    save_requests.push_back(request);
    return next();
  }
  Result<void> copy_text(const std::string& text) override {
    // With an error scripted, nothing is recorded as copied.
    if (clipboard_error) return fail(*clipboard_error);
    copied.push_back(text);
    return {};
  }

 private:
  std::optional<std::string> next() {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  // `directory_iterator` order is unspecified, so names are sorted for stable comparisons.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a command through the shell and returns its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  // Runs through the shell; a failed open yields an empty string, and the command's exit status is
  // ignored.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// One fetch with its body collected in memory: the whole body, or why there is none.
inline std::variant<std::string, download::FetchError> fetch_bytes(download::DownloadClient& client,
                                                                   std::string_view url,
                                                                   download::ContentTypeCheck check) {
  // Collects into memory. `restart` empties the body, so a retry that starts over never keeps
  // bytes from a broken try.
  struct Collect : download::BodySink {
    std::string body;
    Result<void> restart() override {
      body.clear();
      return {};
    }
    Result<void> write(std::string_view piece) override {
      body += piece;
      return {};
    }
  } sink;
  // On failure the error replaces any partial body; otherwise the whole body is moved out.
  if (auto fetched = client.fetch_image(url, check, sink); !fetched) return fetched.error();
  return std::move(sink.body);
}

}  // namespace gd::test
