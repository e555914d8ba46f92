/*
 * Tests a session that launches a sidecar executable to crawl pages, turns the JSON lines on its
 * standard output into named events, and reports its exit with a message built from its standard
 * error. Most tests write a shell script as the sidecar into a temporary folder. The script saves
 * its arguments there, and may write pids or replay prepared output, so the tests can check what
 * was passed, which events reached the Recorder, and which processes outlive stop, restart or
 * destruction. The Extraction fixture builds a fresh session per test over one runtime, and its
 * wait_idle is the point after which a run's events are all in. Parameterised suites cover record
 * parsing, exit messages, the profile helper runs and the checks made before a profile folder is
 * cleared.
 */
#include "extraction/session.h"
#include "process_state.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gd::extraction {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

// Upper bound for each wait on events or on a pid file; a wait that runs out fails the test
// instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(10);

// Every event as "<name> <payload as JSON>", in arrival order.
class Recorder {
 public:
  // The callback captures this by pointer, so the Recorder must outlive each call the runtime
  // makes through it; the fixture's member order destroys session_ and runtime_ before recorder_.
  EmitEvent emitter() {
    return [this](const std::string& name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      // The payload is dumped with its key order kept, which lets tests compare events as exact
      // strings such as extract-complete ["a"].
      events_.push_back(name + " " + payload.dump());
      // Wakes wait_for, which rechecks the count under the same mutex.
      changed_.notify_all();
    };
  }
  // Returns a copy taken under the lock, so callers can inspect it while reader threads keep
  // appending.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // True once at least count events have arrived, false if kPatience runs out first; the predicate
  // is checked before sleeping, so events that came earlier count too.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
  }

 private:
  // Mutable so that the const events() can still lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Quotes the message as a JSON string, matching the dump of a string payload; error_event("one")
// gives extract-error "one".
std::string error_event(const std::string& message) {
  return "extract-error " + nlohmann::json(message).dump();
}

using gd::test::becomes_dead;
using gd::test::dead;

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    // The browser candidates only have to exist, so empty files are enough for the session to pick
    // one.
    std::ofstream(path("chrome")) << "";
    std::ofstream(path("edge")) << "";
  }
  void TearDown() override {
    // The session goes first: destroying it kills a sidecar that is still running, so the wait for
    // idle that follows does not sit out a sleeping script.
    session_.reset();
    runtime_.wait_idle();
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  void write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // A fake sidecar: records its arguments, NUL-separated, in "args", then runs `body` with
  // DIR set to the test's directory.
  std::string write_sidecar(const std::string& body) const {
    // printf '%s\0' writes each argument followed by a NUL, which arguments() splits on, so URLs
    // with spaces or shell signs come back intact; args is overwritten by each run, so it shows
    // only the latest run.
    write_file("extractor", "#!/bin/sh\nDIR='" + dir_.path().string() +
                                "'\nprintf '%s\\0' \"$@\" > \"$DIR/args\"\n" + body + "\n");
    // owner_all includes the execute bit the spawn needs.
    fs::permissions(path("extractor"), fs::perms::owner_all);
    return path("extractor");
  }

  ExtractionSession& session(Result<std::string> sidecar,
                             std::vector<std::string> candidates = {"/nonexistent/chrome", "", ""}) {
    // An empty second entry means no list was given, and the default becomes three temp-folder
    // paths: missing-chrome, which is never created, then the two files from SetUp. A list whose
    // second entry is not empty is used as it is.
    if (candidates[1].empty()) candidates = {path("missing-chrome"), path("chrome"), path("edge")};
    // Replacing session_ destroys any previous session first.
    session_ = std::make_unique<ExtractionSession>(runtime_, recorder_.emitter(), std::move(candidates),
                                                   std::move(sidecar));
    return *session_;
  }

  // Runs a sidecar with `body` to its end and returns the events of the run.
  std::vector<std::string> run(const std::string& body) {
    // Runs headless with fixed limits, and wait_idle returns only after the run's events are
    // delivered; EXPECT rather than ASSERT lets the function still return the events when start
    // fails.
    auto& extraction = session(write_sidecar(body));
    const auto started = extraction.start("https://example.com", 3, 100, Mode::Headless);
    EXPECT_TRUE(started) << started.error();
    runtime_.wait_idle();
    return recorder_.events();
  }

  std::vector<std::string> arguments() const {
    std::ifstream file(path("args"), std::ios::binary);
    std::vector<std::string> args;
    // getline with a NUL delimiter reads one argument per call, and the trailing NUL after the
    // last argument ends the loop.
    for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
    return args;
  }

  // The pid a fake sidecar wrote into `name`, once it is there.
  pid_t pid_in(const std::string& name) const {
    // Polls every 10 ms for up to kPatience.
    for (auto waited = std::chrono::milliseconds(0); waited < kPatience;
         waited += std::chrono::milliseconds(10)) {
      std::ifstream file(path(name));
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // echo writes the number and then a newline, so a file without the final newline may be half
      // written and is read again on a later pass.
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the sidecar wrote no pid into " << name;
    return 0;
  }

  // Members are destroyed in reverse order: session_, then runtime_, then recorder_, then dir_, so
  // the folder object outlives the session and the runtime that use it.
  const gd::test::TempDir dir_;
  Recorder recorder_;
  Runtime runtime_{2, 1};
  std::unique_ptr<ExtractionSession> session_;
};

// The URL holds a space, $, a backquote and ; and still reaches the script as one unchanged
// argument, so nothing between start and the script expands it. The flags come in a fixed order:
// url, max-pages, max-images, mode flag, chrome path.
TEST_F(Extraction, PassesTheNineArgumentsInOrder) {
  auto& extraction = session(write_sidecar("exit 0"));
  const std::string url = "https://example.com/a b?q=$HOME&x=`id`;echo";
  ASSERT_TRUE(extraction.start(url, 7, 250, Mode::Headed));
  runtime_.wait_idle();
  EXPECT_THAT(arguments(), ElementsAre("--url", url, "--max-pages", "7", "--max-images", "250", "--headed",
                                       "--chrome-path", path("chrome")));

  // 4294967295, the largest 32-bit unsigned value, is printed in full and a zero image limit is
  // passed through; args was rewritten, so this checks the second run alone.
  ASSERT_TRUE(extraction.start("example.org", 4294967295u, 0, Mode::Headless));
  runtime_.wait_idle();
  EXPECT_THAT(arguments(), ElementsAre("--url", "example.org", "--max-pages", "4294967295", "--max-images",
                                       "0", "--headless", "--chrome-path", path("chrome")));
}

// With the chrome file removed, the default candidates fall past the never-created path and the
// removed file to the third one, which lands at index 8, the value after --chrome-path.
TEST_F(Extraction, TheFirstExistingBrowserCandidateIsPassed) {
  fs::remove(path("chrome"));
  auto& extraction = session(write_sidecar("exit 0"));
  EXPECT_TRUE(extraction.browser_installed());
  ASSERT_TRUE(extraction.start("https://example.com", 1, 10, Mode::Headless));
  runtime_.wait_idle();
  ASSERT_EQ(arguments().size(), 9u);
  EXPECT_EQ(arguments()[8], path("edge"));
}

// With no existing candidate, start fails before any spawn: there is no args file and no event.
TEST_F(Extraction, MissingBrowserFailsWithTheInstallAddressAndStartsNothing) {
  auto& extraction = session(write_sidecar("exit 0"), {path("missing-chrome"), path("missing-edge")});
  EXPECT_FALSE(extraction.browser_installed());
  const auto started = extraction.start("https://example.com", 1, 10, Mode::Headless);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Google Chrome is not installed. Glimmerdock needs Chrome to load pages. Install it from "
            "https://www.google.com/chrome/ and try again.");
  runtime_.wait_idle();
  EXPECT_FALSE(fs::exists(path("args")));
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

// A failed sidecar Result is kept by the session and comes out at start, prefixed with "Failed to
// create sidecar: ".
TEST_F(Extraction, UnknownSidecarLocationFailsTheCreation) {
  auto& extraction =
      session(fail("read the executable's path from /proc/self/exe: No such file or directory"));
  const auto started = extraction.start("https://example.com", 1, 10, Mode::Headless);
  ASSERT_FALSE(started);
  EXPECT_EQ(
      started.error(),
      "Failed to create sidecar: read the executable's path from /proc/self/exe: No such file or directory");
}

// The spawn error names the path and the system error, and the session stays usable: once the
// script is written, the next start runs from the same path. Only extract-complete arrives,
// because a run that gathered URLs ends without an exit error.
TEST_F(Extraction, MissingSidecarFailsTheSpawnAndALaterStartWorks) {
  auto& extraction = session(path("extractor"));
  const auto started = extraction.start("https://example.com", 1, 10, Mode::Headless);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Failed to spawn sidecar: cannot start " + path("extractor") + ": No such file or directory");

  write_sidecar(R"(echo '{"type":"images","urls":["a"]}'; echo '{"type":"done"}')");
  ASSERT_TRUE(extraction.start("https://example.com", 1, 10, Mode::Headless));
  runtime_.wait_idle();
  EXPECT_THAT(recorder_.events(), ElementsAre(R"(extract-complete ["a"])"));
}

// One standard output, byte for byte, and the exact events it must produce, in order.
struct RecordCase {
  const char* name;
  std::string output;  // the sidecar's standard output, byte for byte
  std::vector<std::string> events;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class ExtractionRecords : public Extraction, public ::testing::WithParamInterface<RecordCase> {};

// cat replays the prepared bytes unchanged, escapes and NULs included, and exit 0 keeps the exit
// code fixed across cases.
TEST_P(ExtractionRecords, TurnIntoEvents) {
  write_file("stdout", GetParam().output);
  EXPECT_EQ(run(R"(cat "$DIR/stdout"; exit 0)"), GetParam().events);
}

// In these cases the exit error follows only runs that gathered no URL and sent no error record:
// Progress and DoneWithoutImages end with it, while ImagesWithoutDone and ErrorRecord do not.
const std::string kExitedZero = error_event("Sidecar exited (code 0)");

// In ProgressDefaults a page of 2.0 reads as 0, total_pages 4294967297 comes out as 1 (its low 32
// bits), and missing fields give 0 and an empty message. Duplicate URLs are kept and non-string
// elements dropped. Each done sends the whole list so far. GarbageIsIgnored needs the s suffix so
// the embedded NUL stays in the string. A CR before the newline is stripped, and a last line
// without a newline is still parsed.
INSTANTIATE_TEST_SUITE_P(
    RecordRules, ExtractionRecords,
    ::testing::Values(
        RecordCase{
            "Progress",
            R"({"type":"progress","page":1,"total_pages":3,"new_images":4,"total_images":5,"message":"Scanning"})"
            "\n",
            {R"(extract-progress {"page":1,"total_pages":3,"new_images":4,"total_images":5,"message":"Scanning"})",
             kExitedZero}},
        RecordCase{
            "ProgressDefaults",
            "{\"type\":\"progress\",\"page\":2.0,\"total_pages\":4294967297}\n",
            {R"(extract-progress {"page":0,"total_pages":1,"new_images":0,"total_images":0,"message":""})",
             kExitedZero}},
        RecordCase{
            "InvalidUtf8InAMessage",
            "{\"type\":\"progress\",\"message\":\"caf\xE9\"}\n",
            {"extract-progress {\"page\":0,\"total_pages\":0,\"new_images\":0,\"total_images\":0,\"message\":"
             "\"caf\xEF\xBF\xBD\"}",
             kExitedZero}},
        RecordCase{"RepeatsKeptOtherElementsSkipped",
                   "{\"type\":\"images\",\"urls\":[\"u\",\"u\",3]}\n{\"type\":\"done\"}\n",
                   {R"(extract-complete ["u","u"])"}},
        RecordCase{"ImagesWithoutDoneSendNothing", "{\"type\":\"images\",\"urls\":[\"u\"]}\n", {}},
        RecordCase{"DoneWithoutImages", "{\"type\":\"done\"}\n", {"extract-complete []", kExitedZero}},
        RecordCase{"RepeatedDoneSendsTheGrownList",
                   "{\"type\":\"images\",\"urls\":[\"a\"]}\n{\"type\":\"done\"}\n"
                   "{\"type\":\"images\",\"urls\":[\"b\"]}\n{\"type\":\"done\"}\n",
                   {R"(extract-complete ["a"])", R"(extract-complete ["a","b"])"}},
        RecordCase{"ErrorRecord",
                   "{\"type\":\"error\",\"message\":\"Navigation failed\"}\n",
                   {error_event("Navigation failed")}},
        RecordCase{"ErrorWithoutMessage", "{\"type\":\"error\"}\n", {error_event("Unknown error")}},
        RecordCase{"EveryErrorRecordCounts",
                   "{\"type\":\"error\",\"message\":\"one\"}\n{\"type\":\"error\"}\n",
                   {error_event("one"), error_event("Unknown error")}},
        RecordCase{"GarbageIsIgnored",
                   "Loading\n\x00\xFF\xFE garbage\n{\"type\":\"other\"}\n[1]\n{\"type\":5}\n"s +
                       "{\"type\":\"images\",\"urls\":[\"a\"]}\n{\"type\":\"done\"}\n",
                   {R"(extract-complete ["a"])"}},
        RecordCase{"CrLfAndAFinalLineWithoutBreak",
                   "{\"type\":\"images\",\"urls\":[\"a\"]}\r\n{\"type\":\"done\"}",
                   {R"(extract-complete ["a"])"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A standard-error text, the exit code, and the full message the single extract-error event must
// carry.
struct FailureCase {
  const char* name;
  std::string diagnostics;  // the sidecar's standard error
  int code;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ExtractionFailures : public Extraction, public ::testing::WithParamInterface<FailureCase> {};

// Standard output stays empty, so the exit error built from these diagnostics and the code is the
// one event expected.
TEST_P(ExtractionFailures, ComposeTheExitMessage) {
  write_file("stderr", GetParam().diagnostics);
  EXPECT_THAT(run("cat \"$DIR/stderr\" >&2; exit " + std::to_string(GetParam().code)),
              ElementsAre(error_event(GetParam().message)));
}

std::string numbered_lines(int count, int special, const std::string& special_text) {
  std::string lines;
  for (int i = 1; i <= count; ++i)
    lines += (i == special ? special_text : "line " + std::to_string(i)) + "\n";
  return lines;
}

// The last five of 25 numbered lines joined by " | ", the only part of the output that is quoted.
constexpr const char* kQuotedTail = ". Last output: line 21 | line 22 | line 23 | line 24 | line 25";

INSTANTIATE_TEST_SUITE_P(
    ExitMessages, ExtractionFailures,
    ::testing::Values(
        FailureCase{"NothingWritten", "", 2, "Sidecar exited (code 2)"},
        FailureCase{"BrowserNotFoundInAnyCase", "Error: BROWSER Not Found on this machine\n", 1,
                    "Sidecar exited (code 1). Chrome couldn't be found. Install Google Chrome from "
                    "https://www.google.com/chrome/. Last output: Error: BROWSER Not Found on this machine"},
        FailureCase{
            "KilledHint", "zsh: killed: 9 extractor\n", 137,
            "Sidecar exited (code 137). Looks like macOS killed the helper (Gatekeeper/quarantine). Try "
            "reinstalling, or run: xattr -dr com.apple.quarantine /Applications/Glimmerdock.app. Last "
            "output: zsh: killed: 9 extractor"},
        FailureCase{
            "IncompatibleBuildHint", "Code Signature invalid\n", 1,
            "Sidecar exited (code 1). The bundled extractor helper is incompatible with this macOS build. "
            "Update to a newer app build, or rebuild the sidecar with Homebrew Python.. Last output: Code "
            "Signature invalid"},
        FailureCase{"PermissionHint", "exec: Permission denied\n", 126,
                    "Sidecar exited (code 126). Permission denied launching the helper \xE2\x80\x94 check "
                    "Gatekeeper / full-disk-access settings. Last output: exec: Permission denied"},
        FailureCase{"FirstMatchingRowWins", "permission denied\nno such file\n", 1,
                    "Sidecar exited (code 1). Chrome couldn't be found. Install Google Chrome from "
                    "https://www.google.com/chrome/. Last output: permission denied | no such file"},
        FailureCase{"LinesAreTrimmedAndBlankOnesSkipped",
                    "  first  \n\n \t \n\tsecond\r\n\xC2\xA0third\xC2\xA0\n", 1,
                    "Sidecar exited (code 1). Last output: first | second | third"},
        FailureCase{"InvalidUtf8IsReplaced", "bad \xFF\n", 1,
                    "Sidecar exited (code 1). Last output: bad \xEF\xBF\xBD"},
        FailureCase{"HintsLookAtTheLastTwentyLinesOnly", numbered_lines(25, 5, "sigkill at line 5"), 1,
                    std::string("Sidecar exited (code 1)") + kQuotedTail},
        FailureCase{
            "HintFromALineNotQuoted", numbered_lines(25, 6, "browser not found at line 6"), 1,
            std::string("Sidecar exited (code 1). Chrome couldn't be found. Install Google Chrome from "
                        "https://www.google.com/chrome/") +
                kQuotedTail},
        FailureCase{"OverLongLineIsCut", std::string(1000000, 'y') + "\n", 3,
                    "Sidecar exited (code 3). Last output: " + std::string(64 * 1024, 'y')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// exec makes sleep keep the written pid, so the killed process is the one the session waits on;
// ended by a signal it has no exit code, and the message shows "code ?" while still quoting
// standard error.
TEST_F(Extraction, ASidecarKilledFromOutsideHasNoCode) {
  auto& extraction = session(write_sidecar(R"(echo "waiting" >&2; echo $$ > "$DIR/pid"; exec sleep 300)"));
  ASSERT_TRUE(extraction.start("https://example.com", 1, 10, Mode::Headless));
  ASSERT_EQ(::kill(pid_in("pid"), SIGKILL), 0);
  runtime_.wait_idle();
  EXPECT_THAT(recorder_.events(), ElementsAre(error_event("Sidecar exited (code ?). Last output: waiting")));
}

TEST_F(Extraction, DiagnosticsAreCopiedToStandardError) {
  ::testing::internal::CaptureStderr();
  // Each diagnostic line is echoed with a prefix, its CR dropped and its invalid byte replaced;
  // unlike in the exit message, a whitespace-only line is still copied.
  run("printf 'diag \\377 line\\r\\n \\n' >&2");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[sidecar stderr] diag \xEF\xBF\xBD line\n[sidecar stderr]  \n");
}

TEST_F(Extraction, StopKillsTheSidecarAndItsBrowserAndNoEventFollows) {
  // The background sleep stands in for a browser, and the endless loop keeps progress records
  // arriving while stop is called.
  auto& extraction = session(write_sidecar(R"(echo $$ > "$DIR/pid"; sleep 300 & echo $! > "$DIR/browser"
while :; do echo '{"type":"progress","page":1}'; done)"));
  ASSERT_TRUE(extraction.start("https://example.com", 1, 10, Mode::Headless));
  const auto sidecar = pid_in("pid");
  const auto browser = pid_in("browser");
  // Three events show the reader is running before the stop.
  ASSERT_TRUE(recorder_.wait_for(3));
  extraction.stop();
  // Counted as soon as stop returns; wait_idle then drains the runtime, and an equal count shows
  // no event is delivered after stop returns.
  const auto delivered = recorder_.events().size();
  runtime_.wait_idle();
  EXPECT_EQ(recorder_.events().size(), delivered);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(sidecar)));  // killed and reaped
  EXPECT_TRUE(becomes_dead(browser));
}

TEST_F(Extraction, DestroyingTheSessionKillsTheSidecar) {
  // wait keeps the script alive beside its background sleep until it is killed.
  auto& extraction =
      session(write_sidecar(R"(echo $$ > "$DIR/pid"; sleep 300 & echo $! > "$DIR/browser"; wait)"));
  ASSERT_TRUE(extraction.start("https://example.com", 1, 10, Mode::Headless));
  const auto sidecar = pid_in("pid");
  const auto browser = pid_in("browser");
  // Destruction alone, with no stop, has to end both processes, and no exit error is reported for
  // a run ended this way.
  session_.reset();
  runtime_.wait_idle();
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(sidecar)));
  EXPECT_TRUE(becomes_dead(browser));
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

TEST_F(Extraction, ANewStartEndsTheOlderSidecarWhichThenStaysSilent) {
  // $2 is the value after --url, so the URL picks the branch: first writes its pid and one
  // progress record, and second waits 0.3 s before its records, so they overlap the end of the
  // first run's reader.
  auto& extraction = session(write_sidecar(R"(case "$2" in
first) echo $$ > "$DIR/first"; echo '{"type":"progress","page":1}'; exec sleep 300 ;;
second) sleep 0.3; echo '{"type":"images","urls":["b"]}'; echo '{"type":"done"}'; exec sleep 300 ;;
esac)"));
  ASSERT_TRUE(extraction.start("first", 1, 10, Mode::Headless));
  const auto first = pid_in("first");
  ASSERT_TRUE(recorder_.wait_for(1));

  ASSERT_TRUE(extraction.start("second", 1, 10, Mode::Headless));
  // Checked right after start returns with no polling, so start ends the older sidecar before
  // returning.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));  // gone before the second one started
  // The first run's reader ends meanwhile; the second run must still deliver, and still be
  // the one a stop reaches.
  ASSERT_TRUE(recorder_.wait_for(2));
  // The stop has to reach the second sidecar, and the expected events hold no exit error from
  // either run.
  extraction.stop();
  runtime_.wait_idle();
  EXPECT_THAT(
      recorder_.events(),
      ElementsAre(
          R"(extract-progress {"page":1,"total_pages":0,"new_images":0,"total_images":0,"message":""})",
          R"(extract-complete ["b"])"));
}

// The 20,000,000-byte line exceeds 8 MiB (8,388,608 bytes) and is skipped with one progress event;
// the 8,000,000-bracket line is under the limit, so it is read, fails to parse and is dropped like
// other garbage.
TEST_F(Extraction, ALongLineOnStandardOutputIsSkippedAndReadingGoesOn) {
  const auto events = run(R"(head -c 20000000 /dev/zero | tr '\0' x; echo
head -c 8000000 /dev/zero | tr '\0' '['; echo
echo '{"type":"images","urls":["a"]}'; echo '{"type":"done"}')");
  EXPECT_THAT(events,
              ElementsAre(R"(extract-progress {"page":0,"total_pages":0,"new_images":0,"total_images":0,)"
                          R"("message":"Skipped a line of the crawler's output longer than 8 MiB"})",
                          R"(extract-complete ["a"])"));
}

TEST_F(Extraction, ALineTooLongToReadIsToldInTheConsoleWithTheProgressAsItWas) {
  const auto events =
      run(R"(echo '{"type":"progress","page":2,"total_pages":5,"new_images":3,"total_images":9}'
head -c 9000000 /dev/zero | tr '\0' x; echo
printf '{"type":"images","urls":["'; head -c 8388579 /dev/zero | tr '\0' a; echo '"]}'
echo '{"type":"done"}')");
  ASSERT_EQ(events.size(), 3u);
  // The skip event keeps page 2, total_pages 5 and total_images 9 from the last progress record
  // but sets new_images to 0.
  EXPECT_EQ(events[1], R"(extract-progress {"page":2,"total_pages":5,"new_images":0,"total_images":9,)"
                       R"("message":"Skipped a line of the crawler's output longer than 8 MiB"})");
  // A line of exactly 8 MiB is still read.
  EXPECT_EQ(events[2].size(), std::string(R"(extract-complete [""])").size() + 8388579);
}

// Scope and profile come after --chrome-path, and an empty profile is left out, so {"site", ""}
// adds only --scope site, giving 11 arguments.
TEST_F(Extraction, ScopeAndSavedProfileArePassedOnlyWhenGiven) {
  auto& extraction = session(write_sidecar("exit 0"));
  ASSERT_TRUE(extraction.start("https://example.com", 2, 10, Mode::Headless,
                               {"folder", path("data/browser-profile")}));
  runtime_.wait_idle();
  EXPECT_THAT(arguments(), ElementsAre("--url", "https://example.com", "--max-pages", "2", "--max-images",
                                       "10", "--headless", "--chrome-path", path("chrome"), "--scope",
                                       "folder", "--profile", path("data/browser-profile")));
  ASSERT_TRUE(extraction.start("https://example.com", 2, 10, Mode::Headless, {"site", ""}));
  runtime_.wait_idle();
  EXPECT_EQ(arguments().size(), 11u);
  EXPECT_EQ(arguments()[10], "site");
}

struct HelperCase {
  const char* name;
  std::string body;     // the fake sidecar's script
  std::string failure;  // empty: success
};

void PrintTo(const HelperCase& c, std::ostream* out) { *out << c.name; }

class ExtractionProfileHelpers : public Extraction, public ::testing::WithParamInterface<HelperCase> {};

// Signing in and clearing the profile end as their sidecar ends: its error record is the
// failure; no event is sent.
TEST_P(ExtractionProfileHelpers, EndAsTheSidecarEnds) {
  // sign_in and clear_profile return their outcome directly, so args can be read without
  // wait_idle; each call rewrites it, and clearing gets no browser path.
  auto& extraction = session(write_sidecar(GetParam().body));
  const auto profile = path("data/browser-profile");
  const auto signed_in = extraction.sign_in("https://example.com/login", profile);
  EXPECT_THAT(arguments(), ElementsAre("--sign-in", "--url", "https://example.com/login", "--profile",
                                       profile, "--chrome-path", path("chrome")));
  const auto cleared = extraction.clear_profile(profile);
  EXPECT_THAT(arguments(), ElementsAre("--clear-profile", "--profile", profile));
  // Both outcomes follow one rule: a done record is success, an error record's message is the
  // failure even with a nonzero exit, and an exit without a record gives the exit message.
  for (const auto* outcome : {&signed_in, &cleared}) {
    if (GetParam().failure.empty()) {
      EXPECT_TRUE(*outcome) << outcome->error();
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error(), GetParam().failure);
    }
  }
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractionProfileHelpers,
    ::testing::Values(HelperCase{"Done", R"(echo '{"type":"done"}')", ""},
                      HelperCase{"ErrorRecord",
                                 R"(echo '{"type":"error","message":"The profile is in use."}'; exit 3)",
                                 "The profile is in use."},
                      HelperCase{"ExitWithoutRecord", "exit 4", "Sidecar exited (code 4)"}),
    [](const auto& test) { return std::string(test.param.name); });

using ProfileRun = std::function<Result<void>(ExtractionSession&, const std::string& profile)>;

struct ProfileRunCase {
  const char* name;
  ProfileRun run;
};

void PrintTo(const ProfileRunCase& c, std::ostream* out) { *out << c.name; }

class ExtractionDataFolder : public Extraction, public ::testing::WithParamInterface<ProfileRunCase> {};

// The sidecar makes a missing profile folder, and the data folder above it, with the usual
// mode; whoever makes the data folder first, it ends up private.
TEST_P(ExtractionDataFolder, IsPrivateWhenAProfileRunMakesIt) {
  // With umask 022, mkdir -p would give data read access for group and others, so the owner-only
  // mode expected below shows the session tightens it.
  const mode_t umask_before = ::umask(022);
  auto& extraction =
      session(write_sidecar(R"(mkdir -p "$DIR/data/browser-profile"; echo '{"type":"done"}')"));
  const auto ran = GetParam().run(extraction, path("data/browser-profile"));
  // The crawl runs in the background, unlike the two helpers, so this wait makes all three
  // comparable.
  runtime_.wait_idle();
  ::umask(umask_before);
  // The umask is restored before any ASSERT, because a failed ASSERT returns from the test and
  // would leave 022 for the tests after it.
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(fs::status(path("data")).permissions(), fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExtractionDataFolder,
    ::testing::Values(ProfileRunCase{"SignIn",
                                     [](ExtractionSession& e, const std::string& p) {
                                       return e.sign_in("https://example.com", p);
                                     }},
                      ProfileRunCase{"Clear", [](ExtractionSession& e,
                                                 const std::string& p) { return e.clear_profile(p); }},
                      ProfileRunCase{"Crawl",
                                     [](ExtractionSession& e, const std::string& p) {
                                       return e.start("https://example.com", 1, 1, Mode::Headless, {"", p});
                                     }}),
    [](const auto& test) { return std::string(test.param.name); });

// What the test places at the profile path, with the failure text expected after the fixed prefix.
struct ProfilePlace {
  const char* name;
  // Puts something at "data/browser-profile" beside a signed-in profile in "elsewhere".
  std::function<void(const fs::path& dir)> make;
  std::string failure;  // after "Cannot clear the saved browser profile <path>: "; empty: cleared
};

void PrintTo(const ProfilePlace& c, std::ostream* out) { *out << c.name; }

class ExtractionClearProfile : public Extraction, public ::testing::WithParamInterface<ProfilePlace> {};

// Only a folder of this user is handed to the sidecar to delete, made private first; a link
// or anything else at its place is refused and left as it is, as is what a link points to.
TEST_P(ExtractionClearProfile, ClearsOnlyTheUsersOwnFolder) {
  // A signed-in folder with mode 0750 and a cookie file, whose mode and contents must survive a
  // refused clear, including when a link points at it.
  fs::create_directories(dir_.path() / "elsewhere");
  std::ofstream(dir_.path() / "elsewhere" / "Cookies") << "session";
  fs::permissions(dir_.path() / "elsewhere",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directories(dir_.path() / "data");
  GetParam().make(dir_.path());
  // GTEST_SKIP inside make returns only from the lambda, so the test checks the flag and stops
  // itself.
  if (testing::Test::IsSkipped()) return;
  // symlink_status describes a link itself rather than its target, so a link's type and mode can
  // be compared after the refusal.
  const auto place_before = fs::symlink_status(path("data/browser-profile"));
  auto& extraction = session(write_sidecar(R"(echo '{"type":"done"}')"));

  const auto cleared = extraction.clear_profile(path("data/browser-profile"));

  if (GetParam().failure.empty()) {
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_THAT(arguments(), ElementsAre("--clear-profile", "--profile", path("data/browser-profile")));
    // OwnFolder is made 0777 and must be 0700 after clearing; for Missing, place_before is
    // not_found and no mode is checked.
    if (place_before.type() == fs::file_type::directory) {
      EXPECT_EQ(fs::status(path("data/browser-profile")).permissions(), fs::perms::owner_all);
    }
    return;
  }
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Cannot clear the saved browser profile " + path("data/browser-profile") + ": " +
                                 GetParam().failure);
  // No args file means the refusal came before any spawn.
  EXPECT_FALSE(fs::exists(path("args"))) << "the sidecar ran";
  EXPECT_EQ(fs::symlink_status(path("data/browser-profile")).type(), place_before.type());
  EXPECT_EQ(fs::symlink_status(path("data/browser-profile")).permissions(), place_before.permissions());
  EXPECT_EQ(fs::status(dir_.path() / "elsewhere").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere" / "Cookies"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, ExtractionClearProfile,
    ::testing::Values(ProfilePlace{"OwnFolder",
                                   [](const fs::path& dir) {
                                     fs::create_directory(dir / "data" / "browser-profile");
                                     fs::permissions(dir / "data" / "browser-profile", fs::perms::all);
                                   },
                                   ""},
                      ProfilePlace{"Missing", [](const fs::path&) {}, ""},
                      ProfilePlace{"LinkToAnotherFolder",
                                   [](const fs::path& dir) {
                                     fs::create_directory_symlink(dir / "elsewhere",
                                                                  dir / "data" / "browser-profile");
                                   },
                                   "it is a symbolic link"},
                      ProfilePlace{
                          "File",
                          [](const fs::path& dir) { std::ofstream(dir / "data" / "browser-profile") << "x"; },
                          "it is not a folder"},
                      ProfilePlace{"AnotherUsersFolder",
                                   [](const fs::path& dir) {
                                     // Handing the folder to another uid needs root, so other runs
                                     // skip this case.
                                     if (::geteuid() != 0)
                                       GTEST_SKIP() << "giving a folder to another user needs root";
                                     const auto folder = dir / "data" / "browser-profile";
                                     fs::create_directory(folder);
                                     ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                                   },
                                   "it belongs to another user"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Extraction, AFloodOfRecordsArrivesInOrder) {
  const auto events =
      run(R"(awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "{\"type\":\"progress\",\"page\":%d}\n", i }'
echo '{"type":"images","urls":["a"]}'; echo '{"type":"done"}')");
  // 20,000 progress events plus one extract-complete, with no exit error because URLs were
  // gathered.
  ASSERT_EQ(events.size(), 20001u);
  // Samples indices 0, 1999, … 19990, eleven events in all, each carrying page i + 1, so a dropped
  // or reordered record anywhere before a sample shifts it.
  for (std::size_t i = 0; i < 20000; i += 1999) {
    EXPECT_EQ(events[i], "extract-progress {\"page\":" + std::to_string(i + 1) +
                             ",\"total_pages\":0,\"new_images\":0,\"total_images\":0,\"message\":\"\"}");
  }
  EXPECT_EQ(events.back(), R"(extract-complete ["a"])");
}

}  // namespace
}  // namespace gd::extraction
