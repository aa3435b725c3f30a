// The session of one run. It takes the agent's messages when the run gets its turn and gives
// them back, with everything the run added, when the run ends, however it ends: finished,
// failed, cancelled, or its stream dropped. Only then is the next run let in.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "agent/agent_cells.hpp"

namespace velm::agent {

class RunSession final : public react::ReactSession {
 public:
  RunSession(std::shared_ptr<AgentCells> cells, RunTurnLock::Guard turn);
  ~RunSession() override { hand_back(); }
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // After the hand-back, changes go straight to the agent's session.
  void push(react::LlmMessage message) override;
  void replace(std::size_t index, react::LlmMessage message) override;
  std::span<const react::LlmMessage> messages() const override { return session_.messages(); }

  // Puts the messages into the agent's session (replacing its list) and ends the turn; once.
  void hand_back();

 private:
  std::shared_ptr<AgentCells> cells_;  // first member: outlives the turn below
  std::optional<RunTurnLock::Guard> turn_;
  AgentSession session_;
  bool handed_back_ = false;
};

}  // namespace velm::agent
