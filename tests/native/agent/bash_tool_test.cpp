/*
 * Tests the bash tool and the pieces under it. It covers screen_command's refusal of destructive
 * and elevated commands and the JSON a run returns (stdout, stderr, exit code, success). It also
 * covers argument checks, the workspace root, per-stream output caps, and the killing of the shell
 * and its process group on a time limit, at the end of the call, or when the registry abandons the
 * call. Further tests call run_shell with a stop already requested and check that commands do not
 * occupy runtime workers, that shells start while other threads allocate, and that the shell
 * inherits only descriptors 0 to 2 and the default SIGPIPE action. Child processes are probed
 * through kill(pid, 0) and /proc.
 */
#include "agent/tools/bash_tool.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tools/command_screen.hpp"
#include "agent/tools/shell_run.hpp"
#include "agent/tools/tool_registry.hpp"
#include "bus/run_task.hpp"
#include "config/temp_dir.hpp"

namespace velm::agent::tools {
namespace {

using namespace std::chrono_literals;
using config::testing::TempDir;

// Refusal texts from screen_command; the tool's errors carry them after the "Tool execution
// failed: " prefix.
const char* const kDestructive = "Destructive command blocked by security policy";
const char* const kElevated = "Elevated privilege command blocked by security policy";

// As the cases show, matching ignores case and looks for substrings anywhere in the command, so
// innocent words that contain a listed pattern are refused too.
TEST(CommandScreen, Cases) {
  const struct {
    const char* command;
    const char* refusal;  // nullptr: allowed
  } kCases[] = {
      {"ls -la", nullptr},
      {"echo hello > out.txt", nullptr},
      {"rm -rf /", kDestructive},
      {"Rm -Rf build", kDestructive},
      {"RM -RF build", kDestructive},
      {"rm -f a", kDestructive},
      {"echo information", kDestructive},  // "format"
      {"echo model x", kDestructive},      // "del "
      {"dd if=/dev/zero of=x", kDestructive},
      {"git push --force origin", kDestructive},
      {"git reset --hard HEAD", kDestructive},
      {"echo sudoku", kElevated},  // "sudo"
      {"su - root", kElevated},
      {"chmod 777 x", kElevated},
      {"kill -9 1", kElevated},
      {"\u212Aill -9 1", kElevated},  // the Kelvin sign lower-cases to k
      {"killall sh", kElevated},
      {":(){ :|:& };:", kElevated},
      {"sudo rm -rf /", kDestructive},  // destructive is tested first
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    auto refusal = screen_command(c.command);
    if (!c.refusal) {
      // The message is streamed only when the expectation fails, that is when refusal holds a
      // value, so the dereference reads a present text.
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      EXPECT_EQ(refusal.value_or("allowed"), c.refusal);
    }
  }
}

// Throws with the error's text, so a bad option set stops the test with a readable reason.
std::shared_ptr<BashTool> make_tool(BashToolOptions options = {}) {
  auto tool = BashTool::create("bash", std::move(options));
  if (!tool) throw std::runtime_error(tool.error().display());
  return *tool;
}

// Drives the tool's async run to completion on the calling thread and returns its result.
Result<Json, react::ToolError> run_args(BashTool& tool, const Json& args) { return bus::run_task(tool.run(args)); }
Result<Json, react::ToolError> run(BashTool& tool, const std::string& command) {
  return run_args(tool, Json{{"command", command}});
}

// A success becomes text starting "succeeded with", so comparing it against an expected error
// shows the JSON it got instead.
std::string failure_text(const Result<Json, react::ToolError>& result) {
  return result ? "succeeded with " + result->dump() : result.error().display();
}

// A nonzero exit still yields a result, with success false. A shell killed by a signal reports
// exit_code -1. The invalid byte \377 comes back as U+FFFD, and read sees end of input, so the
// shell gets no readable stdin.
TEST(BashTool, ReportsOutputExitCodeAndSuccess) {
  auto tool = make_tool();
  const struct {
    const char* command;
    Json expected;
  } kCases[] = {
      {"echo out; echo err >&2", {{"exit_code", 0}, {"stderr", "err\n"}, {"stdout", "out\n"}, {"success", true}}},
      {"echo partial; exit 3", {{"exit_code", 3}, {"stderr", ""}, {"stdout", "partial\n"}, {"success", false}}},
      {"", {{"exit_code", 0}, {"stderr", ""}, {"stdout", ""}, {"success", true}}},
      {"kill -TERM $$", {{"exit_code", -1}, {"stderr", ""}, {"stdout", ""}, {"success", false}}},
      {"printf 'a\\377b'", {{"exit_code", 0}, {"stderr", ""}, {"stdout", "a\uFFFDb"}, {"success", true}}},
      {"read line || echo \"no input\"", {{"exit_code", 0}, {"stderr", ""}, {"stdout", "no input\n"}, {"success", true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    auto result = run(*tool, c.command);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(BashTool, RefusesArgumentsWithoutACommandText) {
  auto tool = make_tool();
  // An empty object, a non-string command, a null command, a bare string and a null value are all
  // refused with the same message.
  for (const Json& args : {Json::object(), Json{{"command", 1}}, Json{{"command", nullptr}}, Json("ls"), Json()}) {
    EXPECT_EQ(failure_text(run_args(*tool, args)), "Tool execution failed: Missing required field: command");
  }
  // The length 8 keeps the embedded NUL in the string; the plain literal constructor would stop at
  // "echo a".
  EXPECT_EQ(failure_text(run(*tool, std::string("echo a\0b", 8))), "Tool execution failed: Command contains a NUL byte");
}

TEST(BashTool, ScreensWithOrWithoutAWorkspaceRootAndStartsNothingWhenItRefuses) {
  TempDir dir;
  const std::string marker = (dir.path() / "ran").string();
  // Each command would create the marker before its refused part. The marker never existing shows
  // that screening happens before any shell starts, with or without a root.
  for (bool with_root : {false, true}) {
    SCOPED_TRACE(with_root);
    BashToolOptions options;
    if (with_root) options.workspace_root = dir.path();
    auto tool = make_tool(options);
    EXPECT_EQ(failure_text(run(*tool, "touch " + marker + "; rm -rf " + marker)),
              std::string("Tool execution failed: ") + kDestructive);
    EXPECT_EQ(failure_text(run(*tool, "touch " + marker + "; SUDO true")),
              std::string("Tool execution failed: ") + kElevated);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST(BashTool, RunsInTheWorkspaceRootAndRefusesOneThatDoesNotExist) {
  TempDir dir;
  auto rooted = make_tool({.workspace_root = dir.path()});
  auto result = run(*rooted, "pwd; echo made > here.txt");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // Compared with the canonical path because the temp directory may be reached through symlinks,
  // while the shell reports the resolved one.
  EXPECT_EQ((*result)["stdout"], std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "here.txt"));

  auto unrooted = make_tool();
  auto here = run(*unrooted, "pwd");
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ((*here)["stdout"], std::filesystem::current_path().string() + "\n");

  // The root is checked when the tool is created, not when it runs.
  auto missing = BashTool::create("bash", {.workspace_root = dir.path() / "absent"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "Execution failed: workspace root is not an existing directory: " + (dir.path() / "absent").string());
}

TEST(BashTool, InheritsTheEnvironment) {
  ::setenv("VELM_SHELL_PROBE", "inherited value", 1);
  auto result = run(*make_tool(), "echo \"$VELM_SHELL_PROBE\"");
  ::unsetenv("VELM_SHELL_PROBE");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["stdout"], "inherited value\n");
}

TEST(BashTool, CapsEachStreamAndKeepsDrainingTheOther) {
  auto small = make_tool({.output_cap = 1000});
  auto capped = run(*small, "head -c 5000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2");
  ASSERT_TRUE(capped.has_value()) << capped.error().display();
  // With a cap of 1000, stdout's 5000 bytes keep the first 1000 plus a note of the 4000 more.
  // Stderr's 300000 bytes leave 299000 more.
  EXPECT_EQ((*capped)["stdout"], std::string(1000, 'a') + "\n[output truncated: 4000 more bytes]");
  EXPECT_EQ((*capped)["stderr"], std::string(1000, 'b') + "\n[output truncated: 299000 more bytes]");

  // More than a pipe holds on both streams at once, under the default cap: nothing stalls.
  auto full = run(*make_tool(), "head -c 300000 /dev/zero >&2 & head -c 300000 /dev/zero; wait");
  ASSERT_TRUE(full.has_value()) << full.error().display();
  // Both full streams arrive because each pipe is read while the other fills; reading one to its
  // end first would leave the writer blocked.
  EXPECT_EQ((*full)["stdout"].get<std::string>().size(), 300000u);
  EXPECT_EQ((*full)["stderr"].get<std::string>().size(), 300000u);
  EXPECT_EQ((*full)["success"], true);
}

bool is_gone(pid_t pid) {
  // kill(pid, 0) fails with ESRCH only when no such process exists. Otherwise the state letter is
  // read from /proc.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows ") " after the command name. rfind finds the last ')', since the name
  // itself may contain one.
  auto state = line.rfind(')');
  return state != std::string::npos && line.size() > state + 2 && line[state + 2] == 'Z';  // a zombie is dead
}

// Probes for up to 5 s.
bool dies_soon(pid_t pid) {
  for (int probe = 0; probe < 200; ++probe) {
    if (is_gone(pid)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// The shell backgrounds a sleep, records its pid, then sleeps itself. The 300 ms limit must end
// the call long before 30 s and also kill the background sleep, which is not the shell's own
// process.
TEST(BashTool, TheTimeLimitKillsTheShellWithItsChildren) {
  TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  auto tool = make_tool({.time_limit = 300ms});
  const auto started = std::chrono::steady_clock::now();
  auto result = run(*tool, "sleep 30 & echo $! > " + pid_file + "; sleep 30");
  EXPECT_EQ(failure_text(result), "Tool execution failed: Command timed out after 300ms and was killed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(dies_soon(child)) << "the backgrounded sleep " << child << " outlived the time limit";
}

// Returns 0 when stdout is not a number, so the ASSERT_GT that follows reports it. stol stops at
// the trailing newline.
pid_t pid_in(const Json& stdout_text) {
  try {
    return static_cast<pid_t>(std::stol(stdout_text.get<std::string>()));
  } catch (const std::exception&) {
    return 0;
  }
}

// The background sleep keeps the output pipe open after the shell exits. A call that waited for
// end of output would take 300 s, so finishing under 2 s shows the call ends with the shell and
// then kills what remains in its group. The second case has the 100 ms limit pass during that
// draining and still expects success.
TEST(BashTool, TheCallEndsWithTheShellAndKillsWhatItLeftInItsGroup) {
  const struct {
    const char* name;
    std::chrono::milliseconds time_limit;
  } kCases[] = {
      {"well within the time limit", 5s},
      {"the time limit passing while the output drains", 100ms},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto tool = make_tool({.time_limit = c.time_limit});
    const auto started = std::chrono::steady_clock::now();
    auto result = run(*tool, "sleep 300 & echo $!");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_LT(took, 2s);
    EXPECT_EQ((*result)["success"], true);
    const pid_t child = pid_in((*result)["stdout"]);
    ASSERT_GT(child, 0) << result->dump();
    EXPECT_TRUE(dies_soon(child)) << "the backgrounded sleep " << child << " outlived the call";
  }
}

// setsid moves the sleep into a new session and group. The call neither waits for it nor kills it,
// so the test kills it itself.
TEST(BashTool, AChildThatLeftTheGroupNeitherHoldsTheCallNorIsKilled) {
  auto tool = make_tool({.time_limit = 5s});
  const auto started = std::chrono::steady_clock::now();
  auto result = run(*tool, "setsid sleep 300 & echo $!");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const pid_t child = pid_in((*result)["stdout"]);
  ASSERT_GT(child, 0) << result->dump();
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(is_gone(child));
  ::kill(child, SIGKILL);
  EXPECT_TRUE(dies_soon(child));
}

std::optional<pid_t> await_pid_file(const std::string& path) {
  // Up to 400 probes of 25 ms, 10 s in all; nullopt if no positive pid appears by then.
  for (int probe = 0; probe < 400; ++probe) {
    pid_t pid = 0;
    if (std::ifstream(path) >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(25ms);
  }
  return std::nullopt;
}

TEST(BashTool, AnAbandonedCallKillsTheCommandWithItsChildren) {
  // The registry gives up after 300 ms, long before the tool's own time limit.
  TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  ToolRegistry registry;
  ASSERT_TRUE(registry.register_async(make_tool({.time_limit = 60s})).has_value());
  auto result = bus::run_task(
      registry.execute("bash", Json{{"command", "sleep 30 & echo $! > " + pid_file + "; sleep 30"}}, 300ms));
  // The registry's own timeout error, not the tool's time-limit message, since 300 ms is far below
  // the 60 s limit.
  EXPECT_EQ(failure_text(result), "Tool execution failed: timeout");

  std::optional<pid_t> child = await_pid_file(pid_file);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(dies_soon(*child)) << "the backgrounded sleep " << *child << " outlived the abandoned call";
}

TEST(BashTool, AShellStoppedBeforeItStartsIsNeverStarted) {
  // Killed as it starts, the shell could still run its command first.
  TempDir dir;
  const std::string marker = (dir.path() / "ran").string();
  // Twenty rounds, each with the stop requested before run_shell is called.
  for (int i = 0; i < 20; ++i) {
    ShellStop stop;
    stop.request();
    auto result = run_shell("touch " + marker, std::nullopt, ShellLimits{10s, 1024}, stop);
    ASSERT_FALSE(result.has_value()) << "the shell ran, exit code " << result->exit_code;
    EXPECT_EQ(result.error(), "the command was given up before it started");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(BashTool, RunsOffTheRuntimeWorkers) {
  // More commands than the runtime has workers, each waiting until all have started: they
  // finish only if none holds a worker while it runs.
  TempDir dir;
  auto tool = make_tool({.workspace_root = dir.path()});
  // Two more commands than workers, so at least two would wait forever if each command held a
  // worker.
  const int count = static_cast<int>(Runtime::instance().worker_count()) + 2;
  // True once the workspace holds at least count files, meaning every command has started.
  const std::string all_started = "[ $(ls | wc -l) -ge " + std::to_string(count) + " ]";
  std::vector<Json> args;
  for (int i = 0; i < count; ++i) {
    // Each command polls up to 200 times at 0.05 s, about 10 s, and then exits with the check's
    // status, so success means all were running at once.
    args.push_back({{"command", "touch started" + std::to_string(i) + "; n=0; until " + all_started +
                                    " || [ $n -ge 200 ]; do sleep 0.05; n=$((n+1)); done; " + all_started}});
  }
  std::vector<std::future<Result<Json, react::ToolError>>> runs;
  for (const Json& a : args) runs.push_back(bus::spawn_task(tool->run(a)));
  for (auto& r : runs) {
    ASSERT_EQ(r.wait_for(20s), std::future_status::ready);
    auto result = r.get();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ((*result)["success"], true);
  }
}

// Kills this process's children: one that hangs before its exec must not outlive the test.
void kill_children() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == ::getpid()) ::kill(std::stoi(pid), SIGKILL);
  }
}

TEST(BashTool, StartsShellsWhileOtherThreadsAllocate) {
  // A forked child holds only the forking thread: a lock another thread held at the fork, the
  // allocator's among them, stays taken there for ever. Churning threads make that likely.
  std::atomic<bool> done{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 8; ++t) {
    churn.emplace_back([&done] {
      std::vector<std::unique_ptr<char[]>> blocks(4096);
      for (std::size_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
        // The stride 7919 scatters frees over the 4096 slots, and the sizes cycle through 8, 16
        // and 32 bytes.
        blocks[(i * 7919) % blocks.size()].reset(new char[8 << (i % 3)]);
      }
    });
  }
  auto tool = make_tool({.time_limit = 10s});
  const Json args{{"command", "true"}};
  int started = 0;
  for (; started < 300; ++started) {
    auto run = bus::spawn_task(tool->run(args));
    // A shell that does not finish in 20 s is killed and ends the loop, so started counts only the
    // runs that completed.
    if (run.wait_for(20s) != std::future_status::ready) {
      kill_children();
      break;
    }
    auto result = run.get();
    if (!result || (*result)["success"] != true) break;
  }
  done = true;
  for (auto& thread : churn) thread.join();
  EXPECT_EQ(started, 300) << "a shell failed to start or never finished";
}

TEST(BashTool, TheShellInheritsOnlyItsStandardDescriptors) {
  // Opened without O_CLOEXEC, so this descriptor reaches the shell unless the tool closes extra
  // descriptors itself.
  const int ours = ::open("/dev/null", O_RDONLY);  // inheritable, unlike most
  ASSERT_GE(ours, 0);
  auto result = run(*make_tool(), "ls /proc/$$/fd");
  ::close(ours);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // $$ is the shell's pid, so the listing shows the shell's descriptors, not ls's own.
  EXPECT_EQ((*result)["stdout"], "0\n1\n2\n");
}

TEST(BashTool, TheShellGetsTheDefaultSigpipeEvenWhenTheHostIgnoresIt) {
  // Ignored signal dispositions survive exec, so without a reset yes would get EPIPE instead of
  // being killed by the signal.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  auto result = run(*make_tool(), "(yes; echo $? >&2) | head -n 1");
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ((*result)["stdout"], "y\n");
  EXPECT_EQ((*result)["stderr"], "141\n");  // 128 + SIGPIPE
}

// Through the registry the arguments are checked before the tool runs. An array is refused as
// invalid input, not as a tool execution failure.
TEST(BashTool, AdvertisesTheCommandAndIsCheckedThroughTheRegistry) {
  auto tool = make_tool();
  EXPECT_EQ(tool->json_schema()["required"], Json::array({"command"}));
  EXPECT_EQ(tool->json_schema()["properties"]["command"]["type"], "string");
  EXPECT_EQ(tool->category(), "system");

  ToolRegistry registry;
  ASSERT_TRUE(registry.register_async(tool).has_value());
  auto refused = bus::run_task(registry.execute("bash", Json::array(), 10s));
  EXPECT_EQ(failure_text(refused), "Invalid input: args must be an object");
  auto ran = bus::run_task(registry.execute("bash", Json{{"command", "echo via registry"}}, 10s));
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ((*ran)["stdout"], "via registry\n");
}

}  // namespace
}  // namespace velm::agent::tools
