// The session of one run. It takes the agent's messages when the run gets its turn and gives
// them back, with everything the run added, when the run ends, however it ends: finished,
// failed, cancelled, or its stream dropped. Only then is the next run let in.
//
// A bounded conversation is trimmed to make room for the task when the run begins, and to its
// bound when it is given back; after a request the service refused as malformed or too large,
// it gets back what it held before the run, so a bad task stays out of later runs; so it does
// after a run its caller gave up on (cancelled or its stream dropped before the hand-back). A
// run that failed adds only its task to a bounded conversation.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/agent_cells.hpp"
#include "agent/bounded_history.hpp"
#include "react/error.hpp"

namespace velm::agent {

// Whether the caller of the awaiting run has cancelled it: a failure the run reports then is
// only the echo of that cancellation (an LLM request ends with an error of its own).
inline asio::awaitable<bool> cancelled_by_caller() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

class RunSession final : public react::ReactSession {
 public:
  // `task_bytes`: what the run's task adds to the conversation.
  RunSession(std::shared_ptr<AgentCells> cells, RunTurnLock::Guard turn, std::size_t task_bytes);
  // A run let go of before its hand-back, with no failure told, was given up by its caller.
  ~RunSession() override {
    if (!handed_back_ && !failed_) given_up_ = true;
    hand_back();
  }
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // After the hand-back, changes go straight to the agent's session.
  void push(react::LlmMessage message) override;
  void replace(std::size_t index, react::LlmMessage message) override;
  std::span<const react::LlmMessage> messages() const override { return session_.messages(); }

  // A failure of the run, told before the hand-back.
  void note_failure(const react::ReactError& error);
  // The run's caller cancelled it before the hand-back, wherever it was.
  void note_given_up() { given_up_ = true; }

  // Puts the messages into the agent's session (replacing its list) and ends the turn; once.
  void hand_back();

 private:
  std::vector<react::LlmMessage> conversation_to_keep();

  std::shared_ptr<AgentCells> cells_;  // first member: outlives the turn below
  std::optional<RunTurnLock::Guard> turn_;
  AgentSession session_;
  std::optional<std::size_t> bound_;
  DroppedTurns dropped_;      // made room for the task
  std::size_t kept_ = 0;      // messages that were there before the task
  bool refused_ = false;      // the service refused a request of the run
  bool failed_ = false;       // the run failed
  bool given_up_ = false;     // the run was let go of before it was done
  bool handed_back_ = false;
};

}  // namespace velm::agent
