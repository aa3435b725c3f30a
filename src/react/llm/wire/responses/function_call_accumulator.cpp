/*
 * Gathers Responses function calls in a small vector keyed by item id, in first-seen order.
 * register_item and append_arguments create an entry on first mention, so an argument delta may
 * arrive before its item. done and drain then hand each call out at most once.
 */
#include "react/llm/wire/responses/function_call_accumulator.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/record.hpp"
#include "common/uuid.hpp"

namespace velm::react::llm::responses {
namespace {

const std::string* string_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  // Returns a pointer into the object, or null when the key is missing or not a string, so callers
  // skip wrong types by testing the pointer.
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

PendingResponsesFunctionCall& ResponsesFunctionCallAccumulator::pending(std::string_view item_id) {
  // A linear search over the few calls of one reply. A new id is appended at the end, which keeps
  // drain in first-seen order.
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& entry) { return entry.first == item_id; });
  if (found != calls_.end()) return found->second;
  return calls_.emplace_back(std::string(item_id), PendingResponsesFunctionCall{}).second;
}

void ResponsesFunctionCallAccumulator::register_item(const Json& item) {
  if (!item.is_object()) return;
  const std::string* type = string_member(item, "type");
  const std::string* id = string_member(item, "id");
  if (!type || *type != "function_call" || !id) return;
  PendingResponsesFunctionCall& call = pending(*id);
  if (const std::string* name = string_member(item, "name"); name && !call.name) call.name = *name;
  if (const std::string* call_id = string_member(item, "call_id"); call_id && !call.call_id) call.call_id = *call_id;
}

Result<void, LlmError> ResponsesFunctionCallAccumulator::append_arguments(std::string_view item_id,
                                                                          std::string_view delta) {
  std::string& arguments = pending(item_id).arguments;
  // Checked before appending, so the held text stays within kMaxArguments and is unchanged on
  // failure.
  if (arguments.size() + delta.size() > kMaxArguments) {
    return err(LlmError{LlmError::Other{
        fmt::format("Stream error: the arguments of a function call exceed {} bytes", kMaxArguments)}});
  }
  arguments.append(delta);
  return {};
}

std::optional<FinishedFunctionCall> ResponsesFunctionCallAccumulator::done(std::string_view item_id,
                                                                            std::optional<std::string> arguments) {
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& entry) { return entry.first == item_id; });
  // An unknown or already emitted id gives nothing, so a second done for the same item, or a drain
  // after it, hands nothing out again.
  if (found == calls_.end() || found->second.emitted) return std::nullopt;
  PendingResponsesFunctionCall& call = found->second;
  // Empty final arguments keep the text gathered from deltas: after the deltas {"a": and 1}, a
  // done with "" still yields {"a":1}.
  if (arguments && !arguments->empty()) call.arguments = std::move(*arguments);
  // The text is taken out and the call marked emitted before the name check, so a nameless call is
  // discarded for good and its text freed.
  const std::string text = std::exchange(call.arguments, std::string());
  call.emitted = true;
  if (!call.name || call.name->empty()) return std::nullopt;
  auto parsed = record::read_text<Json>(text);
  // An empty call id counts as missing and is replaced by a fresh UUID.
  return FinishedFunctionCall{*call.name, parsed ? std::move(*parsed) : Json::object(),
                              call.call_id && !call.call_id->empty() ? *call.call_id : new_uuid_v4()};
}

std::vector<FinishedFunctionCall> ResponsesFunctionCallAccumulator::drain() {
  std::vector<FinishedFunctionCall> finished;
  // done adds no entries, so indexing by position stays valid through the whole loop.
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    if (auto call = done(calls_[i].first, std::nullopt)) finished.push_back(std::move(*call));
  }
  return finished;
}

}  // namespace velm::react::llm::responses
