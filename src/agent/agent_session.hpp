// An agent's conversation: its messages, a free-form context value and bookkeeping metadata.
// The engine appends through `push`; a run moves the messages in and out whole. The session
// holds no lock: its owner guards it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "react/engine/react_session.hpp"
#include "react/llm_message.hpp"

namespace velm::agent {

struct SessionMetadata {
  std::uint64_t created_at = 0;  // seconds since the Unix epoch
  std::uint64_t updated_at = 0;  // last change of the message list
  std::uint64_t message_count = 0;
  friend bool operator==(const SessionMetadata&, const SessionMetadata&) = default;
};

// The session's data, in the order of the session file.
struct SessionState {
  std::vector<react::LlmMessage> messages;
  Json context;  // null in a new session
  SessionMetadata metadata;
  friend bool operator==(const SessionState&, const SessionState&) = default;
};

class AgentSession final : public react::ReactSession {
 public:
  AgentSession();
  explicit AgentSession(SessionState state) : state_(std::move(state)) {}

  void push(react::LlmMessage message) override;
  void replace(std::size_t index, react::LlmMessage message) override;
  std::span<const react::LlmMessage> messages() const override { return state_.messages; }

  // Leaves the session without messages; context and creation time stay.
  std::vector<react::LlmMessage> take_messages();
  void restore_messages(std::vector<react::LlmMessage> messages);

  const Json& context() const { return state_.context; }
  // Leaves the metadata untouched.
  void set_context(Json context) { state_.context = std::move(context); }
  const SessionMetadata& metadata() const { return state_.metadata; }
  const SessionState& state() const { return state_; }

 private:
  void touch();

  SessionState state_;
};

// One text per message, as session compaction summarises them.
std::vector<std::string> render_for_compaction(std::span<const react::LlmMessage> messages);

}  // namespace velm::agent

namespace velm::record {

template <>
struct RecordSpec<agent::SessionMetadata> {
  using M = agent::SessionMetadata;
  static constexpr std::string_view name = "struct SessionMetadata";
  static constexpr std::array members{field<&M::created_at>("created_at"), field<&M::updated_at>("updated_at"),
                                      field<&M::message_count>("message_count")};
};

template <>
struct RecordSpec<agent::SessionState> {
  using S = agent::SessionState;
  static constexpr std::string_view name = "struct AgentSession";
  static constexpr std::array members{field<&S::messages>("messages"), field<&S::context>("context"),
                                      field<&S::metadata>("metadata")};
};

}  // namespace velm::record
