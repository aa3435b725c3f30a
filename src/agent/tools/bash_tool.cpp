/*
 * Wraps run_shell as an asynchronous tool. create checks the workspace root once. run reads and
 * screens the command text, hands copies of it, the root and the limits to the blocking pool, and
 * turns run_shell's result into JSON or a Failed error. A ShellStop shared by the pooled job and
 * the awaiting coroutine lets an abandoned wait kill the command.
 */
#include "agent/tools/bash_tool.hpp"

#include <system_error>

#include "agent/tools/command_screen.hpp"
#include "common/runtime.hpp"

namespace velm::agent::tools {

namespace {

using react::ToolError;

Err<ToolError> failed(std::string message) { return err(ToolError{ToolError::Failed{std::move(message)}}); }

Json result_json(ShellOutput output) {
  return Json{{"exit_code", output.exit_code},
              {"stderr", std::move(output.stderr_text)},
              {"stdout", std::move(output.stdout_text)},
              {"success", output.success}};
}

}  // namespace

Result<std::shared_ptr<BashTool>, error::ToolError> BashTool::create(std::string name, BashToolOptions options) {
  if (options.workspace_root) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_directory(*options.workspace_root, ec)) {
      return err(error::ToolError{error::ToolError::ExecutionFailed{
          "workspace root is not an existing directory: " + options.workspace_root->string()}});
    }
  }
  return std::shared_ptr<BashTool>(new BashTool(std::move(name), std::move(options)));
}

std::string BashTool::description() const {
  return "Execute shell commands with streaming output and exit code propagation";
}

Json BashTool::json_schema() const {
  return Json{{"type", "object"},
              {"properties", {{"command", {{"type", "string"}, {"description", "The shell command to run"}}}}},
              {"required", {"command"}}};
}

asio::awaitable<Result<Json, ToolError>> BashTool::run(const Json& args) {
  // find is asked only of an object, and for any other value end() stands for "missing", so ["ls"]
  // and {"command": 5} both get the same refusal.
  auto command = args.is_object() ? args.find("command") : args.end();
  if (!args.is_object() || command == args.end() || !command->is_string()) {
    co_return failed("Missing required field: command");
  }
  std::string text = command->get<std::string>();
  if (auto refusal = screen_command(text)) co_return failed(std::move(*refusal));
  // The shell would see only the part before a NUL byte: run nothing rather than a different command.
  if (text.find('\0') != std::string::npos) co_return failed("Command contains a NUL byte");

  // Held by a shared pointer because the pooled job can still be running after this coroutine has
  // returned from a cancelled wait.
  auto stop = std::make_shared<ShellStop>();
  auto job = [text = std::move(text), root = options_.workspace_root,
              limits = ShellLimits{options_.time_limit, options_.output_cap}, stop] {
    return run_shell(text, root, limits, *stop);
  };
  // There are two layers of failure: the outer one when the wait itself ended without a result,
  // the inner one for run_shell's own errors, such as the time-out text.
  BlockingOutcome<Result<ShellOutput, std::string>> outcome = co_await run_blocking(std::move(job));
  if (!outcome) {
    stop->request();  // the wait was cancelled: nobody will read the command's result
    co_return failed(std::move(outcome).error());
  }
  if (!*outcome) co_return failed(std::move(*outcome).error());
  co_return result_json(std::move(**outcome));
}

}  // namespace velm::agent::tools
