// Gathers the function calls of a streamed Responses reply by item id: the name and call id
// come with the item events, the arguments in deltas. A call is handed out at most once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/json_extractor.hpp"

namespace velm::react::llm::responses {

struct PendingResponsesFunctionCall {
  std::string arguments;
  std::optional<std::string> call_id;
  std::optional<std::string> name;
  bool emitted = false;  // handed out, or discarded for want of a name
};

struct FinishedFunctionCall {
  std::string name;
  Json arguments;
  std::string call_id;
  friend bool operator==(const FinishedFunctionCall&, const FinishedFunctionCall&) = default;
};

class ResponsesFunctionCallAccumulator {
 public:
  // An output item: only a "function_call" item with a string "id" counts. A name or call id,
  // once known, is kept.
  void register_item(const Json& item);
  // A call's arguments may hold at most this many bytes, like an unfinished value of the stream.
  static constexpr std::size_t kMaxArguments = JsonExtractor::kMaxBuffered;
  Result<void, LlmError> append_arguments(std::string_view item_id, std::string_view delta);

  // The finished call, unless it is unknown, already handed out, or has no name. Non-empty
  // arguments replace the gathered text; text that is no JSON value gives {}; a missing call
  // id a fresh UUID.
  std::optional<FinishedFunctionCall> done(std::string_view item_id, std::optional<std::string> arguments);
  // done() for every call held, in the order they were first seen.
  std::vector<FinishedFunctionCall> drain();

 private:
  PendingResponsesFunctionCall& pending(std::string_view item_id);

  std::vector<std::pair<std::string, PendingResponsesFunctionCall>> calls_;  // few per reply
};

}  // namespace velm::react::llm::responses
