// Compaction: all but the newest messages of a session become one system message that
// summarises them, so a long conversation stays within bounds.
#pragma once

#include <cstddef>

#include "agent/agent_session.hpp"

namespace velm::agent {

inline constexpr std::size_t kKeptMessages = 12;
inline constexpr std::size_t kSummaryExcerptChars = 4000;

// With more than kKeptMessages messages: the older ones become a system message (their text,
// one line each, cut at kSummaryExcerptChars characters), also recorded in the context under
// "compacted_summary". A tool result is never kept without the tool call it answers: the cut
// moves past it. Returns false when the session was left as it was.
bool compact_session(AgentSession& session);

}  // namespace velm::agent
