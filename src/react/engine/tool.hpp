// What the model can ask the engine to run: synchronous tools (`Tool`) and asynchronous ones
// (`AsyncTool`), shared between the registry, the engine and their maker. `run` and `cancel`
// may be called from different tasks at the same time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "react/error.hpp"

namespace velm::react {

namespace asio = boost::asio;

// A tool's function definition as an LLM service would take it. Nothing writes it out: the
// tool list sent to a service is built from each tool's name, description and schema.
struct ToolDefinition {
  std::string type;
  std::string name;
  std::string description;
  std::optional<Json> parameters;

  static ToolDefinition make(std::string_view name, std::string description) {
    return {"function", std::string(name), std::move(description), std::nullopt};
  }
  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string_view name() const = 0;
  virtual std::string description() const = 0;
  virtual std::string category() const { return "builtin"; }
  virtual Result<Json, ToolError> run(const Json& args) = 0;
  virtual Json json_schema() const { return Json::object(); }
  virtual ToolDefinition to_openai_definition() const { return ToolDefinition::make(name(), description()); }
  virtual bool is_skill() const { return false; }
  virtual bool is_cancelable() const { return false; }
  virtual void cancel(std::string_view /*call_id*/) {}
};

class AsyncTool {
 public:
  virtual ~AsyncTool() = default;

  virtual std::string_view name() const = 0;
  virtual std::string description() const = 0;
  virtual std::string category() const { return "async"; }
  // The arguments stay alive until the returned operation completes.
  virtual asio::awaitable<Result<Json, ToolError>> run(const Json& args) = 0;
  virtual Json json_schema() const = 0;
  virtual ToolDefinition to_openai_definition() const { return ToolDefinition::make(name(), description()); }
  virtual bool is_skill() const { return false; }
  virtual bool is_cancelable() const = 0;
  virtual void cancel(std::string_view call_id) = 0;
  // No tool streams its result; the operation is kept for tools that may.
  virtual asio::awaitable<Result<Json, std::string>> run_streaming(const Json& args);
};

// One tool of either kind; alternatives `Sync`, then `Async`.
using ToolVariant = std::variant<std::shared_ptr<Tool>, std::shared_ptr<AsyncTool>>;

std::string_view tool_name(const ToolVariant& tool);
bool is_cancelable(const ToolVariant& tool);
void cancel(const ToolVariant& tool, std::string_view call_id);

// A tool over a function that never fails; the engine's own tools are made this way.
class FnTool final : public Tool {
 public:
  using Handler = std::function<Json(const Json&)>;

  FnTool(std::string name, std::string description, Handler handler)
      : name_(std::move(name)), description_(std::move(description)), handler_(std::move(handler)) {}

  std::string_view name() const override { return name_; }
  std::string description() const override { return description_; }
  Result<Json, ToolError> run(const Json& args) override { return handler_(args); }

 private:
  const std::string name_;
  const std::string description_;
  const Handler handler_;
};

}  // namespace velm::react
