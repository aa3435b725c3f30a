// The engine's built-in "cancel_tool": lets the model cancel one of its running tool calls.
#pragma once

#include <memory>

#include "react/engine/tool.hpp"
#include "react/engine/tool_registry.hpp"
#include "react/engine/tool_run_manager.hpp"

namespace velm::react {

// The tool lives in the registry it reaches, so it holds that registry weakly.
std::shared_ptr<Tool> make_cancel_tool(std::shared_ptr<ToolRunManager> tool_runs, std::weak_ptr<ToolRegistry> tools);

}  // namespace velm::react
