#include "agent/tool_adapters.hpp"

namespace velm::agent {

namespace {

Result<Json, react::ToolError> as_failed(Result<Json, react::ToolError> result) {
  if (result) return result;
  return err(react::ToolError{react::ToolError::Failed{result.error().display()}});
}

}  // namespace

Result<Json, react::ToolError> ExtensibleToolAdapter::run(const Json& args) { return as_failed(tool_->run(args)); }

asio::awaitable<Result<Json, react::ToolError>> AsyncExtensibleToolAdapter::run(const Json& args) {
  // The adapter may be released while the call runs; the call keeps the tool.
  std::shared_ptr<react::AsyncTool> tool = tool_;
  co_return as_failed(co_await tool->run(args));
}

}  // namespace velm::agent
