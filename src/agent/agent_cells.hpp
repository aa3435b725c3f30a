// What one agent object keeps apart from its clones: its session, its cached engine and
// context, and the turn that serialises its runs. One allocation per agent; runs and streams
// hold it so that a run ending after its agent still has somewhere to put the conversation.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/agent_react_context.hpp"
#include "agent/agent_session.hpp"
#include "common/async_mutex.hpp"
#include "react/engine/engine.hpp"

namespace velm::agent {

struct RunTurn {};
using RunTurnLock = AsyncMutex<RunTurn>;

struct AgentCells {
  // Taken alone, never with a cache lock.
  std::mutex session_mutex;
  AgentSession session;
  // Bytes the conversation keeps at most, when bounded (see bounded_history.hpp); guarded by the
  // session's lock.
  std::optional<std::size_t> history_bound;

  // When both are taken, the engine's first.
  std::mutex engine_mutex;
  std::shared_ptr<react::ReActEngine> engine;
  std::mutex context_mutex;
  std::shared_ptr<AgentReactContext> context;

  // Made at the first run, so building an agent starts no runtime.
  RunTurnLock& turns();

  AgentCells() = default;
  explicit AgentCells(AgentSession s) : session(std::move(s)) {}

 private:
  std::once_flag turns_made_;
  std::optional<RunTurnLock> turns_;
};

}  // namespace velm::agent
