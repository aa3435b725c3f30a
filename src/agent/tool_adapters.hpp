// How the agent's tools reach the engine's registry: a failure of the wrapped tool becomes the
// engine's Failed error carrying the tool's whole text.
#pragma once

#include <memory>

#include "react/engine/tool.hpp"

namespace velm::agent {

namespace asio = boost::asio;

class ExtensibleToolAdapter final : public react::Tool {
 public:
  explicit ExtensibleToolAdapter(std::shared_ptr<react::Tool> tool) : tool_(std::move(tool)) {}

  std::string_view name() const override { return tool_->name(); }
  std::string description() const override { return tool_->description(); }
  Result<Json, react::ToolError> run(const Json& args) override;
  Json json_schema() const override { return tool_->json_schema(); }
  bool is_skill() const override { return tool_->is_skill(); }
  bool is_cancelable() const override { return tool_->is_cancelable(); }
  void cancel(std::string_view call_id) override { tool_->cancel(call_id); }

 private:
  std::shared_ptr<react::Tool> tool_;
};

class AsyncExtensibleToolAdapter final : public react::AsyncTool {
 public:
  explicit AsyncExtensibleToolAdapter(std::shared_ptr<react::AsyncTool> tool) : tool_(std::move(tool)) {}

  std::string_view name() const override { return tool_->name(); }
  std::string description() const override { return tool_->description(); }
  asio::awaitable<Result<Json, react::ToolError>> run(const Json& args) override;
  Json json_schema() const override { return tool_->json_schema(); }
  react::ToolDefinition to_openai_definition() const override { return tool_->to_openai_definition(); }
  bool is_skill() const override { return tool_->is_skill(); }
  bool is_cancelable() const override { return tool_->is_cancelable(); }
  void cancel(std::string_view call_id) override { tool_->cancel(call_id); }
  // Inherited: "Streaming not supported", whatever the wrapped tool could do.

 private:
  std::shared_ptr<react::AsyncTool> tool_;
};

}  // namespace velm::agent
