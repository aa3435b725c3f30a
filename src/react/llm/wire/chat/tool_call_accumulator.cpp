#include "react/llm/wire/chat/tool_call_accumulator.hpp"

#include "common/record.hpp"
#include "common/uuid.hpp"
#include "logging/log.hpp"

namespace velm::react::llm::chat {
namespace {

constexpr const char* kTarget = "react::llm::vendor::openaicompatible";

// Cheap test before reading the whole text again: only these last bytes can end a value.
bool may_be_complete(std::string_view text) {
  const auto last = text.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos) return false;
  const char c = text[last];
  return c == '}' || c == ']' || c == '"' || c == 'e' || c == 'l';
}

}  // namespace

std::optional<FinishedToolCall> StreamToolCallAccumulator::push_delta(std::uint32_t index,
                                                                      std::optional<std::string> id,
                                                                      std::optional<std::string> name,
                                                                      std::string_view fragment) {
  if (finished_.contains(index)) {
    if (id || name || !fragment.empty())
      VELM_WARN(kTarget, "Ignoring a tool call delta for index {}, whose call was already handed out", index);
    return std::nullopt;
  }
  PendingToolCall& call = pending_[index];
  if (id) call.id = std::move(id);
  if (name) call.name = std::move(name);
  call.arguments.append(fragment);
  if (!call.id || !call.name || !may_be_complete(call.arguments)) return std::nullopt;
  auto arguments = record::read_text<Json>(call.arguments);
  if (!arguments) return std::nullopt;
  FinishedToolCall done{std::move(*call.id), std::move(*call.name), std::move(*arguments)};
  pending_.erase(index);
  finished_.insert(index);
  return done;
}

std::vector<FinishedToolCall> StreamToolCallAccumulator::drain() {
  std::vector<FinishedToolCall> calls;
  for (auto& [index, call] : pending_) {
    finished_.insert(index);
    if (!call.name) {
      VELM_WARN(kTarget, "Dropping the streamed tool call at index {}: the service never named its function", index);
      continue;
    }
    auto arguments = record::read_text<Json>(call.arguments);
    calls.push_back(FinishedToolCall{call.id ? std::move(*call.id) : new_uuid_v4(), std::move(*call.name),
                                     arguments ? std::move(*arguments) : Json::object()});
  }
  pending_.clear();
  return calls;
}

}  // namespace velm::react::llm::chat
