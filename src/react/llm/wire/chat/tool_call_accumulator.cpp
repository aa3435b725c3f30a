/*
 * Builds tool calls from streamed deltas keyed by index. push_delta appends each fragment and
 * hands a call out as soon as its id, name and arguments are complete, while drain hands out
 * whatever remains. An index moves from pending_ to finished_ at most once, and later deltas for
 * it are ignored.
 */
#include "react/llm/wire/chat/tool_call_accumulator.hpp"

#include <fmt/format.h>

#include "common/record.hpp"
#include "common/uuid.hpp"
#include "logging/log.hpp"

namespace velm::react::llm::chat {
namespace {

constexpr const char* kTarget = "react::llm::vendor::openaicompatible";

}  // namespace

Result<std::optional<FinishedToolCall>, LlmError> StreamToolCallAccumulator::push_delta(
    std::uint32_t index, std::optional<std::string> id, std::optional<std::string> name, std::string_view fragment) {
  if (finished_.contains(index)) {
    // Only a delta that carries something is warned about; an empty trailing delta passes
    // silently.
    if (id || name || !fragment.empty())
      VELM_WARN(kTarget, "Ignoring a tool call delta for index {}, whose call was already handed out", index);
    return std::optional<FinishedToolCall>{};
  }
  PendingToolCall& call = pending_[index];
  // Checked before appending, so a failing delta leaves the gathered text unchanged and within
  // kMaxArguments.
  if (call.arguments.size() + fragment.size() > kMaxArguments) {
    return err(LlmError{LlmError::Other{
        fmt::format("Stream error: the arguments of tool call {} exceed {} bytes", index, kMaxArguments)}});
  }
  if (id) call.id = std::move(id);
  if (name) call.name = std::move(name);
  call.arguments.append(fragment);
  call.arguments_end.feed(fragment);
  if (!call.id || !call.name || !call.arguments_end.may_be_whole()) return std::optional<FinishedToolCall>{};
  auto arguments = record::read_text<Json>(call.arguments);
  // A text can pass the bracket check yet not parse, for example {"a":1}} (the stray brace is not
  // counted). Such a call just stays pending.
  if (!arguments) return std::optional<FinishedToolCall>{};
  FinishedToolCall done{std::move(*call.id), std::move(*call.name), std::move(*arguments)};
  pending_.erase(index);
  finished_.insert(index);
  return std::optional<FinishedToolCall>(std::move(done));
}

std::vector<FinishedToolCall> StreamToolCallAccumulator::drain() {
  std::vector<FinishedToolCall> calls;
  for (auto& [index, call] : pending_) {
    // Marked finished before the name check, so the index of a dropped call also ignores later
    // deltas.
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
