// The call id the engine puts into a tool's arguments, for the tools of this process to read.
// Arguments that leave the process (for an MCP server, a served agent or tool) go without it:
// a server with a strict schema refuses a member it does not know.
#pragma once

#include "common/json.hpp"

namespace velm::react {

inline constexpr const char* kCallIdArgument = "__call_id__";

inline Json without_call_id(Json args) {
  if (args.is_object()) args.erase(kCallIdArgument);
  return args;
}

}  // namespace velm::react
