// The shell tool: the model passes a command text, the tool runs it with `/bin/sh -c` and
// returns its standard output, standard error, exit code and success. Commands are screened
// first (best effort, not a sandbox, see command_screen.hpp). The child inherits the
// environment of the process and works in the workspace root when one was given. Each run takes
// a blocking-pool thread, so no runtime worker waits on the shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_error.hpp"
#include "agent/tools/shell_run.hpp"
#include "react/engine/tool.hpp"

namespace velm::agent::tools {

namespace asio = boost::asio;

struct BashToolOptions {
  // The shell's working directory; the process's own when absent.
  std::optional<std::filesystem::path> workspace_root;
  // Past this the shell and everything it started are killed and the call fails.
  std::chrono::milliseconds time_limit = std::chrono::minutes(2);
  // Bytes kept of each of standard output and standard error.
  std::size_t output_cap = std::size_t{1} << 20;
};

class BashTool final : public react::AsyncTool {
 public:
  // Refuses a workspace root that is not an existing directory.
  static Result<std::shared_ptr<BashTool>, error::ToolError> create(std::string name, BashToolOptions options = {});

  std::string_view name() const override { return name_; }
  std::string description() const override;
  std::string category() const override { return "system"; }
  // {"exit_code", "stderr", "stdout", "success"}; a non-zero exit is a result, not an error.
  // If the awaiting task is cancelled, the command is killed with everything it started.
  asio::awaitable<Result<Json, react::ToolError>> run(const Json& args) override;
  Json json_schema() const override;
  bool is_cancelable() const override { return false; }
  void cancel(std::string_view) override {}

 private:
  BashTool(std::string name, BashToolOptions options) : name_(std::move(name)), options_(std::move(options)) {}

  const std::string name_;
  const BashToolOptions options_;
};

}  // namespace velm::agent::tools
