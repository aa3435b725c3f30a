// Joins the streamed pieces of chat tool calls (pieces of one call share an index) into
// finished calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/json_extractor.hpp"
#include "react/llm/wire/chat/json_value_end.hpp"

namespace velm::react::llm::chat {

struct PendingToolCall {
  std::string arguments;  // fragments joined in order of arrival
  JsonValueEnd arguments_end;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct FinishedToolCall {
  std::string id;
  std::string name;
  Json arguments;
  friend bool operator==(const FinishedToolCall&, const FinishedToolCall&) = default;
};

class StreamToolCallAccumulator {
 public:
  // A call's arguments may hold at most this many bytes, like an unfinished value of the stream.
  static constexpr std::size_t kMaxArguments = JsonExtractor::kMaxBuffered;

  // Returns the call when this delta completed it: id and name known and the arguments text
  // one whole JSON value. A bare number is never taken as complete, since more digits may follow.
  // Deltas for an index whose call was already handed out are ignored: a call never restarts.
  // Arguments past kMaxArguments fail the stream.
  Result<std::optional<FinishedToolCall>, LlmError> push_delta(std::uint32_t index, std::optional<std::string> id,
                                                               std::optional<std::string> name,
                                                               std::string_view fragment);

  // Hands out every pending call in ascending index order: a missing id becomes a fresh UUID,
  // arguments that do not read become {}. A call without a name is dropped and logged.
  std::vector<FinishedToolCall> drain();

 private:
  std::map<std::uint32_t, PendingToolCall> pending_;
  std::set<std::uint32_t> finished_;
};

}  // namespace velm::react::llm::chat
