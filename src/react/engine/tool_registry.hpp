// The engine's tools by exact name. Lookups copy a tool's shared handle out of the map and let
// go of the lock, so no lock is held while a tool runs or is cancelled, and registering never
// waits for a running tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "react/engine/concurrent_map.hpp"
#include "react/engine/tool.hpp"

namespace velm::react {

class ToolRegistry {
 public:
  // A later tool with the same name replaces the earlier one.
  void register_tool(ToolVariant tool);

  std::optional<ToolVariant> get(std::string_view name) const { return tools_.get(name); }

  // Runs the named tool on the calling task; a name never registered gives NotFound. The
  // arguments must outlive the operation.
  asio::awaitable<Result<Json, ToolError>> call(std::string name, const Json& args) const;

  // Runs a tool already taken out of the registry.
  static asio::awaitable<Result<Json, ToolError>> run(ToolVariant tool, const Json& args);

  std::size_t size() const { return tools_.size(); }

 private:
  ConcurrentMap<ToolVariant> tools_;
};

}  // namespace velm::react
