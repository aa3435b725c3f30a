/*
 * Builds cancel_tool, whose handler reads call_id and asks the run manager to cancel that run
 * through the registry, answering cancelled or not_found.
 */
#include "react/engine/cancel_tool.hpp"

namespace velm::react {

std::shared_ptr<Tool> make_cancel_tool(std::shared_ptr<ToolRunManager> tool_runs, std::weak_ptr<ToolRegistry> tools) {
  return std::make_shared<FnTool>(
      "cancel_tool", "Cancel a running tool by its call_id. Pass the exact call_id from the tool call you want to cancel.",
      [tool_runs = std::move(tool_runs), tools = std::move(tools)](const Json& args) -> Json {
        std::string call_id;
        if (args.is_object()) {
          auto found = args.find("call_id");
          // A missing or non-string call_id stays empty, and the cancel is still tried with it.
          if (found != args.end() && found->is_string()) call_id = found->get<std::string>();
        }
        // An expired registry answers not_found without trying.
        const auto registry = tools.lock();
        if (registry && tool_runs->cancel(call_id, *registry)) return Json{{"call_id", call_id}, {"status", "cancelled"}};
        return Json{{"call_id", call_id}, {"message", "No running tool found with this call_id"}, {"status", "not_found"}};
      });
}

}  // namespace velm::react
