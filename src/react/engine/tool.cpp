/*
 * Gives async tools a default streaming operation and lets callers ask a ToolVariant for its name,
 * cancellability and cancellation without knowing which kind it holds.
 */
#include "react/engine/tool.hpp"

namespace velm::react {

asio::awaitable<Result<Json, std::string>> AsyncTool::run_streaming(const Json& /*args*/) {
  // Every call fails, whatever the arguments, unless a tool overrides it.
  co_return err(std::string("Streaming not supported"));
}

std::string_view tool_name(const ToolVariant& tool) {
  return std::visit([](const auto& t) { return t->name(); }, tool);
}

bool is_cancelable(const ToolVariant& tool) {
  return std::visit([](const auto& t) { return t->is_cancelable(); }, tool);
}

void cancel(const ToolVariant& tool, std::string_view call_id) {
  std::visit([call_id](const auto& t) { t->cancel(call_id); }, tool);
}

}  // namespace velm::react
