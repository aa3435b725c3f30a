// Runs one command with `/bin/sh -c` and collects what it writes. The child gets the null device
// as standard input, inherits the environment, and leads a process group of its own, so the
// end of the call, or a normal end of the program while it runs, ends the shell together with
// everything it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace velm::agent::tools {

struct ShellLimits {
  std::chrono::milliseconds time_limit;
  std::size_t output_cap;  // bytes kept per stream; the rest is read and counted, not kept
};

struct ShellOutput {
  std::string stdout_text;  // valid UTF-8, ending in a truncation note when capped
  std::string stderr_text;
  int exit_code;  // -1 when a signal ended the shell
  bool success;   // exited normally with code 0
};

// Lets another thread end a run whose result nobody waits for any more: the whole process group
// is killed at once if the shell runs; a shell not yet started is never started, or killed as
// soon as it starts if the request comes while it is being started.
class ShellStop {
 public:
  void request();
  bool requested() const;

 private:
  friend class ShellStopScope;
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::function<void()> kill_;  // set while a shell runs
};

// Blocks the calling thread until the shell has exited and what it wrote has been read (a
// quarter of a second at most after its exit, for a child of it may hold the pipes open), or
// until the time limit. Then every process left in the shell's group is killed; one that left
// the group is out of reach. Runs its own I/O loop, so it must not be called on a runtime
// worker. A stop requested before the start starts nothing. Errors: the operating system's text,
// the time-out text, or that the command was given up before it started.
Result<ShellOutput, std::string> run_shell(const std::string& command,
                                           const std::optional<std::filesystem::path>& working_dir,
                                           const ShellLimits& limits, ShellStop& stop);

}  // namespace velm::agent::tools
