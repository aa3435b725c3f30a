// Checks a tool call's arguments against the tool's JSON schema before the tool runs: required
// names, and the "type" of each listed property, into arrays ("items") and nested objects.
// Every other schema keyword is left to the tool.
#pragma once

#include <string_view>

#include "agent/agent_error.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace velm::agent::tools::validator {

Result<void, error::ToolError> validate_object(const Json& schema, const Json& args);
Result<void, error::ToolError> validate_field(std::string_view field, const Json& schema, const Json& value);

}  // namespace velm::agent::tools::validator
