/*
 * Tests `start_process` and the `Process` it returns. `collect` drains `next()` until it returns
 * empty, sorting lines by stream and noting whether any event followed the exit. The cases cover
 * exit codes versus signals, line splitting and length limits, literal arguments, start failures,
 * killing the child and its descendants, reaping on destruction and keeping pipes out of other
 * children. EINTR handling is tested by swapping entries of `sys::calls()`, which `SysOverride`
 * restores.
 */
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/sys_linux.h"
#include "process_state.h"
#include "support/temp_dir.h"

namespace gd::platform {
namespace {

using ::testing::ElementsAre;

// `exit_was_last` starts true and is cleared by any event that arrives after the exit.
struct Collected {
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::optional<Exited> exit;
  bool exit_was_last = true;
};

// `next()` returns empty once the process has ended and all output has been delivered.
Collected collect(Process& process) {
  Collected collected;
  while (auto event = process.next()) {
    if (collected.exit) collected.exit_was_last = false;
    if (const auto* line = std::get_if<OutputLine>(&*event)) {
      (line->stream == Stream::Stdout ? collected.out : collected.err).push_back(line->bytes);
    } else {
      collected.exit = std::get<Exited>(*event);
    }
  }
  return collected;
}

// Records a failure without aborting and returns nullptr, so callers follow it with `ASSERT_TRUE`.
std::shared_ptr<Process> shell(const std::string& script, LineLimits limits = {}) {
  auto started = start_process("/bin/sh", {"-c", script}, limits);
  EXPECT_TRUE(started.has_value()) << started.error();
  return started ? std::move(started.value()) : nullptr;
}

using gd::test::becomes_dead;
using gd::test::dead;

struct ExitCase {
  const char* name;
  const char* script;
  std::optional<int> code;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, ReportsTheExitCodeOrNoneForASignal) {
  auto process = shell(GetParam().script);
  ASSERT_TRUE(process);
  const auto collected = collect(*process);
  ASSERT_TRUE(collected.exit);
  EXPECT_EQ(collected.exit->code, GetParam().code);
}

// Signal deaths expect no code. The last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(ExitCodes, ProcessExit,
                         ::testing::Values(ExitCase{"Zero", "exit 0", 0}, ExitCase{"Three", "exit 3", 3},
                                           ExitCase{"Max", "exit 255", 255},
                                           ExitCase{"SigKill", "kill -KILL $$", std::nullopt},
                                           ExitCase{"SigTerm", "kill -TERM $$", std::nullopt}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Process, SplitsLinesAtLineFeedsAndDropsTheCarriageReturnOfCrLf) {
  auto process = shell(R"(printf 'a\nb\r\nc\r\r\n\n\r\nmid\rdle\nlast'; printf 'e1\r\ne2' >&2)");
  ASSERT_TRUE(process);
  const auto collected = collect(*process);
  // In "c\r\r\n" only the CR right before the LF is dropped, leaving "c\r". "\n\r\n" gives two
  // empty lines. A lone CR stays inside "mid\rdle", and "last" arrives without a final line feed.
  EXPECT_THAT(collected.out, ElementsAre("a", "b", "c\r", "", "", "mid\rdle", "last"));
  EXPECT_THAT(collected.err, ElementsAre("e1", "e2"));
  ASSERT_TRUE(collected.exit);
  EXPECT_EQ(collected.exit->code, 0);
}

TEST(Process, DeliversEveryLineBeforeTheExitEvent) {
  // 20000 lines is enough output that it is still being read when the child exits.
  auto process = shell("i=0; while [ $i -lt 20000 ]; do echo $i; i=$((i+1)); done; exit 7");
  ASSERT_TRUE(process);
  const auto collected = collect(*process);
  ASSERT_EQ(collected.out.size(), 20000u);
  EXPECT_EQ(collected.out.front(), "0");
  EXPECT_EQ(collected.out.back(), "19999");
  ASSERT_TRUE(collected.exit);
  EXPECT_EQ(collected.exit->code, 7);
  EXPECT_TRUE(collected.exit_was_last);
}

TEST(Process, PassesArgumentsWithoutInterpretingThem) {
  const std::vector<std::string> args{
      "-c", R"(printf '[%s]\n' "$@")", "sh", "$HOME", "a b", "*", "; echo hi", "", "`id`"};
  auto started = start_process("/bin/sh", args);
  ASSERT_TRUE(started) << started.error();
  EXPECT_THAT(collect(**started).out, ElementsAre("[$HOME]", "[a b]", "[*]", "[; echo hi]", "[]", "[`id`]"));
}

TEST(Process, KeepsOnlyTheStartOfAnOverLongLine) {
  auto process =
      shell("printf '0123456789abcdefXYZ\\nshort\\n'; printf 'fedcba9876543210tail' >&2", LineLimits{16, 10});
  ASSERT_TRUE(process);
  const auto collected = collect(*process);
  EXPECT_THAT(collected.out, ElementsAre("0123456789abcdef", "short"));
  EXPECT_THAT(collected.err, ElementsAre("fedcba9876"));
}

TEST(Process, AMegabyteLineCostsNoMoreThanTheLimit) {
  // The 5,000,000-byte line is cut to the default stdout limit, and the following "next" line
  // comes through intact.
  auto process = shell("head -c 5000000 /dev/zero | tr '\\0' x; echo; echo next");
  ASSERT_TRUE(process);
  const auto collected = collect(*process);
  ASSERT_EQ(collected.out.size(), 2u);
  EXPECT_EQ(collected.out[0], std::string(LineLimits{}.stdout_bytes, 'x'));
  EXPECT_EQ(collected.out[1], "next");
}

TEST(Process, StartFailureNamesTheProgramAndTheCause) {
  const gd::test::TempDir dir;
  const auto script = dir.path() / "not-executable";
  std::ofstream(script.string()) << "#!/bin/sh\n";
  // The file exists but lacks execute permission, which gives "Permission denied" rather than a
  // missing file.
  std::filesystem::permissions(script,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto missing = start_process("/nonexistent/extractor", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/extractor: No such file or directory");
  auto refused = start_process(script.string(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot start " + script.string() + ": Permission denied");
}

TEST(Process, KillEndsTheChildWithoutAnExitCode) {
  auto process = shell("echo started; exec sleep 30");
  ASSERT_TRUE(process);
  // Waiting for "started" ensures the kill reaches the running sleep, not a shell still starting.
  auto first = process->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<OutputLine>(*first).bytes, "started");
  process->kill();
  const auto collected = collect(*process);
  ASSERT_TRUE(collected.exit);
  EXPECT_EQ(collected.exit->code, std::nullopt);
}

TEST(Process, KillReachesProcessesTheChildStarted) {
  auto process = shell("sleep 30 & echo $!; wait");
  ASSERT_TRUE(process);
  auto first = process->next();
  ASSERT_TRUE(first);
  // $! is the background sleep's pid, which `kill_and_wait` must also end; `becomes_dead` polls
  // for up to five seconds.
  const pid_t grandchild = std::stoi(std::get<OutputLine>(*first).bytes);
  process->kill_and_wait();
  EXPECT_TRUE(becomes_dead(grandchild));
  ASSERT_TRUE(collect(*process).exit);
}

TEST(Process, SeesTheExitWhileAProcessItStartedHoldsThePipesOpen) {
  // The background sleep inherits the output pipes and keeps them open after the shell exits, yet
  // the exit is still reported.
  auto process = shell("sleep 30 & echo $!; echo bye >&2; exit 4");
  ASSERT_TRUE(process);
  const auto collected = collect(*process);
  ASSERT_EQ(collected.out.size(), 1u);
  EXPECT_THAT(collected.err, ElementsAre("bye"));
  ASSERT_TRUE(collected.exit);
  EXPECT_EQ(collected.exit->code, 4);
  ::kill(std::stoi(collected.out[0]), SIGKILL);
}

TEST(Process, DestroyingAProcessKillsAndReapsIt) {
  auto process = shell("echo $$; exec sleep 30");
  ASSERT_TRUE(process);
  auto first = process->next();
  ASSERT_TRUE(first);
  // `exec` keeps the pid printed by $$, so this is the sleeping process's /proc entry.
  const auto proc_dir = "/proc/" + std::get<OutputLine>(*first).bytes;
  ASSERT_TRUE(std::filesystem::exists(proc_dir));
  // Destroying the `Process` must kill and reap it, so its /proc entry disappears.
  process.reset();
  EXPECT_FALSE(std::filesystem::exists(proc_dir));  // reaped, not a zombie
}

// The error_code overloads skip descriptors that vanish during the scan instead of throwing.
std::set<std::string> open_pipes(const std::string& fd_dir) {
  std::set<std::string> pipes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("pipe:")) pipes.insert(target.string());
  }
  return pipes;
}

TEST(Process, OtherChildrenDoNotInheritThePipes) {
  const auto before = open_pipes("/proc/self/fd");
  auto sleeper = shell("exec sleep 30");
  ASSERT_TRUE(sleeper);
  std::set<std::string> sleeper_pipes;
  for (const auto& pipe : open_pipes("/proc/self/fd")) {
    if (!before.contains(pipe)) sleeper_pipes.insert(pipe);
  }
  // Exactly two new pipes belong to the sleeper, matching its stdout and stderr.
  ASSERT_EQ(sleeper_pipes.size(), 2u);

  auto lister = shell("echo $$; exec sleep 30");
  ASSERT_TRUE(lister);
  auto first = lister->next();
  ASSERT_TRUE(first);
  // The second child's descriptor table must hold none of the sleeper's pipes.
  for (const auto& pipe : open_pipes("/proc/" + std::get<OutputLine>(*first).bytes + "/fd")) {
    EXPECT_FALSE(sleeper_pipes.contains(pipe)) << pipe;
  }
}

// Fails every other call with EINTR, as a signal arriving at that moment would.
template <class Result, class... Args>
struct Interrupting {
  // Each instantiation has its own counter. Even-numbered calls fail, so every first call is
  // interrupted.
  static inline std::atomic<int> calls{0};
  static inline Result (*real)(Args...) = nullptr;
  static Result call(Args... args) {
    if (calls++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return real(args...);
  }
};

// Saves the whole call table on construction and restores it on destruction, even when an ASSERT
// returns early. It cannot be copied, so the table is restored only once.
class SysOverride {
 public:
  SysOverride() : saved_(sys::calls()) {}
  ~SysOverride() { sys::calls() = saved_; }
  SysOverride(const SysOverride&) = delete;
  SysOverride& operator=(const SysOverride&) = delete;

 private:
  sys::Calls saved_;
};

TEST(Process, RetriesSystemCallsInterruptedBySignals) {
  SysOverride restore;
  using Read = Interrupting<ssize_t, int, void*, std::size_t>;
  using Poll = Interrupting<int, pollfd*, nfds_t, int>;
  using Wait = Interrupting<pid_t, pid_t, int*, int>;
  // The real functions are saved before the table is changed; otherwise `call` would end up
  // calling itself.
  Read::real = sys::calls().read;
  Poll::real = sys::calls().poll;
  Wait::real = sys::calls().waitpid;
  sys::calls().read = Read::call;
  sys::calls().poll = Poll::call;
  sys::calls().waitpid = Wait::call;

  auto process = shell("echo one; echo two >&2; echo three; exit 9");
  ASSERT_TRUE(process);
  const auto collected = collect(*process);
  EXPECT_THAT(collected.out, ElementsAre("one", "three"));
  EXPECT_THAT(collected.err, ElementsAre("two"));
  ASSERT_TRUE(collected.exit);
  EXPECT_EQ(collected.exit->code, 9);
  // Counts above zero show the overridden entries were actually used.
  EXPECT_GT(Read::calls.load(), 0);
  EXPECT_GT(Poll::calls.load(), 0);
  EXPECT_GT(Wait::calls.load(), 0);
}

TEST(Process, ASpawnRefusedByTheSystemIsReported) {
  SysOverride restore;
  // The spawn entry reports failure through its return value, not through errno; EAGAIN yields the
  // message checked below.
  sys::calls().spawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                          char* const*, char* const*) { return EAGAIN; };
  auto started = start_process("/bin/true", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "cannot start /bin/true: Resource temporarily unavailable");
}

}  // namespace
}  // namespace gd::platform
