// Session files: the whole session as pretty-printed JSON with "messages", "context" and
// "metadata". Saving writes a private temporary file beside the target, flushes it to disk and
// renames it over the target, so a failed save leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

#include "agent/agent_error.hpp"
#include "agent/agent_session.hpp"
#include "common/result.hpp"

namespace velm::agent {

std::string session_file_text(const SessionState& state);
Result<SessionState, AgentError> parse_session_file(std::string_view text);

Result<void, AgentError> write_session_file(const std::string& path, const SessionState& state);
Result<SessionState, AgentError> read_session_file(const std::string& path);

}  // namespace velm::agent
