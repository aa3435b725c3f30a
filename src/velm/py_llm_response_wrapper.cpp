/*
 * Gives plugins a small editable view of an LLM reply in either the chat-completion or the
 * responses format, and writes their edits back. reply_view reduces the reply to ReplyView from
 * its first choice or first output item. llm_response_to_py stores that view twice: `view` for
 * Python to edit and `built` as the baseline, alongside the untouched reply. llm_response_from_py
 * returns the reply as is when the two views match. Otherwise it applies the edited view through
 * apply_to_chat or apply_to_responses. Those functions create a missing first choice or item, keep
 * the fields the view does not cover, and use arguments_text to decide whether tool arguments pass
 * through.
 */
#include "velm/py_llm_response_wrapper.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "common/uuid.hpp"
#include "react/engine/json_text.hpp"
#include "velm/py_fields.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

namespace chat = react::llm::chat;
namespace responses = react::llm::responses;
using Item = responses::ResponsesItem;

ReplyView chat_view(const chat::ChatCompletionResponse& reply) {
  if (reply.choices.empty()) return {"Done"};
  const chat::ChatMessage& message = reply.choices.front().message;
  // Tool calls take priority over text. A message with both shows as ToolCall, and only its first
  // call is visible.
  if (message.tool_calls && !message.tool_calls->empty()) {
    const chat::ToolCall& call = message.tool_calls->front();
    return {"ToolCall", std::nullopt, call.function.name, call.function.arguments, call.id};
  }
  if (message.content) return {"Text", message.content};
  return {"Done"};
}

ReplyView responses_view(const responses::ResponsesResponse& reply) {
  if (reply.output.empty()) return {"Done"};
  return std::visit(Overloaded{
                        [](const Item::Message& message) -> ReplyView {
                          std::string text;
                          for (const auto& part : message.content) {
                            // Only output-text parts are joined, e.g. "Hel" and "lo" give "Hello".
                            // A message with no output text shows as Done.
                            if (const auto* out = std::get_if<responses::ResponsesContentPart::OutputText>(&part.value)) {
                              text += out->text;
                            }
                          }
                          if (text.empty()) return {"Done"};
                          return {"Text", std::move(text)};
                        },
                        [](const Item::FunctionCall& call) -> ReplyView {
                          // No tool_id is set for this format. apply_to_responses then keeps the
                          // existing call_id unless Python supplies one.
                          return {"ToolCall", std::nullopt, call.name, call.arguments};
                        },
                        [](const auto&) -> ReplyView { return {"Done"}; },
                    },
                    reply.output.front().value);
}

// Changed arguments go out as compact JSON; text that is not JSON as "{}".
std::string arguments_text(const ReplyView& view, const ReplyView& built) {
  // Unchanged arguments pass through byte for byte. Edited ones are normalized: '{"a" : 2}'
  // becomes '{"a":2}', 'oops' becomes "{}", and None becomes "{}".
  if (view.tool_args == built.tool_args && view.tool_args) return *view.tool_args;
  if (!view.tool_args) return "{}";
  Json parsed = Json::parse(*view.tool_args, nullptr, false);
  return parsed.is_discarded() ? "{}" : react::compact_json(parsed);
}

std::string new_call_id() { return "call_" + new_uuid_v4(); }

void apply_to_chat(chat::ChatCompletionResponse& reply, const ReplyView& view, const ReplyView& built) {
  // An empty reply gets one assistant choice so the edit has a place to land.
  if (reply.choices.empty()) reply.choices.push_back(chat::Choice{.message = chat::ChatMessage{.role = "assistant"}});
  chat::Choice& choice = reply.choices.front();
  chat::ChatMessage& message = choice.message;
  // Any response_type other than "ToolCall", including "Done" or unknown text, takes the text
  // branch below.
  if (view.response_type == "ToolCall") {
    chat::ToolCall call;
    // Starting from the existing first call keeps its other fields. The id, name and arguments are
    // then overwritten.
    if (message.tool_calls && !message.tool_calls->empty()) call = message.tool_calls->front();
    // A view whose tool_id was cleared gets a fresh "call_" id, replacing the one the call had.
    call.id = view.tool_id.value_or(new_call_id());
    call.function.name = view.tool_name;
    call.function.arguments = arguments_text(view, built);
    if (message.tool_calls && !message.tool_calls->empty()) {
      message.tool_calls->front() = std::move(call);
    } else {
      message.tool_calls = std::vector<chat::ToolCall>{std::move(call)};
    }
    // A tool-call reply carries no text, and "tool_calls" marks why generation ended.
    message.content.reset();
    choice.finish_reason = "tool_calls";
    return;
  }
  // A reply shown as text calls no tool.
  message.content = view.content;
  // Clearing both the new-style and old-style call fields leaves nothing to execute. A None
  // content leaves the message with no text at all.
  message.tool_calls.reset();
  message.function_call.reset();
  choice.finish_reason = "stop";
}

void apply_to_responses(responses::ResponsesResponse& reply, const ReplyView& view, const ReplyView& built) {
  // The placeholder item is replaced in both branches below.
  if (reply.output.empty()) reply.output.push_back(Item{Item::Other{}});
  Item& first = reply.output.front();
  if (view.response_type == "ToolCall") {
    Item::FunctionCall call;
    if (const auto* was = std::get_if<Item::FunctionCall>(&first.value)) call = *was;
    // A tool name set to None becomes an empty string.
    call.name = view.tool_name.value_or("");
    call.arguments = arguments_text(view, built);
    if (view.tool_id) {
      call.call_id = *view.tool_id;
    } else if (call.call_id.empty()) {
      call.call_id = new_call_id();
    }
    first.value = std::move(call);
    return;
  }
  // The role defaults to assistant. If the first item was already a message, its id and role are
  // kept, but its old content is replaced.
  Item::Message message{.role = "assistant"};
  if (const auto* was = std::get_if<Item::Message>(&first.value)) {
    message.id = was->id;
    message.role = was->role;
  }
  if (view.content) message.content.push_back({responses::ResponsesContentPart::OutputText{*view.content}});
  first.value = std::move(message);
  // Every function-call item is removed, including later ones, so the reply no longer calls tools.
  // The first item is now a message, so it stays.
  std::erase_if(reply.output, [](const Item& item) { return std::holds_alternative<Item::FunctionCall>(item.value); });
}

void define_members(py::class_<PyLlmResponseWrapper>& cls) {
  // Only `view` is bound, through a pointer to each member. `built` and `reply` stay hidden, so
  // Python cannot alter the baseline that from_py compares against.
  auto view_field = [&cls](const char* name, auto ReplyView::*member) {
    cls.def_property(
        name, [member](const PyLlmResponseWrapper& self) { return detail::field_to_py(self.view.*member); },
        [member, name](PyLlmResponseWrapper& self, py::handle value) {
          detail::field_from_py(value, name, self.view.*member);
        });
  };
  view_field("response_type", &ReplyView::response_type);
  view_field("content", &ReplyView::content);
  view_field("tool_name", &ReplyView::tool_name);
  view_field("tool_args", &ReplyView::tool_args);
  view_field("tool_id", &ReplyView::tool_id);
}

}  // namespace

ReplyView reply_view(const react::llm::LlmResponse& reply) {
  return std::visit(Overloaded{
                        [](const chat::ChatCompletionResponse& r) { return chat_view(r); },
                        [](const responses::ResponsesResponse& r) { return responses_view(r); },
                    },
                    reply.value);
}

py::object llm_response_to_py(const agent::LlmResponseWrapper& response) {
  (void)llm_response_wrapper_class();
  ReplyView view = reply_view(response.response);
  // Both views start equal, so only an edit made in Python makes them differ.
  return py::cast(PyLlmResponseWrapper{view, view, response.response});
}

agent::LlmResponseWrapper llm_response_from_py(const PyLlmResponseWrapper& wrapper) {
  agent::LlmResponseWrapper out{wrapper.reply};
  // The defaulted equality compares all five fields. Setting a field back to its original value
  // therefore counts as unchanged.
  if (wrapper.view == wrapper.built) return out;
  std::visit(Overloaded{
                 [&](chat::ChatCompletionResponse& r) { apply_to_chat(r, wrapper.view, wrapper.built); },
                 [&](responses::ResponsesResponse& r) { apply_to_responses(r, wrapper.view, wrapper.built); },
             },
             out.response.value);
  return out;
}

py::handle llm_response_wrapper_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyLlmResponseWrapper> cls(class_scope("builtins"), "LlmResponseWrapper", py::is_final());
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
