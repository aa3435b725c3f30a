/*
 * Turns the engine's request, session messages and context into the chat-completions record, then
 * writes that record as JSON. convert_request puts the system message first and maps each session
 * message to a role with content, a tool call id or tool calls. It copies the sampling fields that
 * SamplingFields selects. write_chat_request emits members in a fixed order and leaves absent
 * optionals out, while content becomes a plain string or an array of typed part objects.
 */
#include "react/llm/providers/chat_request.hpp"

#include <fmt/format.h>

#include "common/json_writer.hpp"
#include "common/record.hpp"
#include "react/llm/providers/system_text.hpp"

namespace velm::react::llm::providers {
namespace {

// Text content with no tool fields.
OpenRouterMessageJson text_message(std::string role, const std::string& text) {
  return {std::move(role), Json(text), std::nullopt, std::nullopt};
}

// System and assistant text stay strings and user content may become parts. A tool call becomes an
// assistant message with no content that also carries the call's id as tool_call_id, and the last
// case is a tool result keyed by its call id.
OpenRouterMessageJson chat_message(const LlmMessage& message) {
  return std::visit(
      [](const auto& m) -> OpenRouterMessageJson {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, LlmMessage::System>) {
          return text_message("system", m.content);
        } else if constexpr (std::is_same_v<M, LlmMessage::User>) {
          return {"user", serialize_content(m.content), std::nullopt, std::nullopt};
        } else if constexpr (std::is_same_v<M, LlmMessage::Assistant>) {
          return text_message("assistant", m.content);
        } else if constexpr (std::is_same_v<M, LlmMessage::AssistantToolCall>) {
          return {"assistant", std::nullopt, m.tool_call_id,
                  std::vector<ToolCallJson>{{m.tool_call_id, m.name, arguments_text(m.args)}}};
        } else {
          return {"tool", Json(m.content), m.tool_call_id, std::nullopt};
        }
      },
      message.value);
}

// The function-tool form, with the parameters schema passed on as given.
Json tool_json(const LlmTool& tool) {
  return Json{{"type", "function"},
              {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}};
}

// "data:{};base64,{}" for inline data, the URL as given otherwise.
std::string locator(const Binary& binary) {
  if (binary.source.kind == BinarySource::Kind::Url) return binary.source.text;
  return fmt::format("data:{};base64,{}", binary.content_type, binary.source.text);
}

// Content is written as whatever JSON it holds, string or array; optional members appear only when
// set, and each tool call gets type "function".
void write_message(JsonWriter& w, const OpenRouterMessageJson& m) {
  w.begin_object();
  w.key("role");
  w.string(m.role);
  if (m.content) {
    w.key("content");
    w.value(*m.content);
  }
  if (m.tool_call_id) {
    w.key("tool_call_id");
    w.string(*m.tool_call_id);
  }
  if (m.tool_calls) {
    w.key("tool_calls");
    w.begin_array();
    for (const ToolCallJson& call : *m.tool_calls) {
      w.begin_object();
      w.key("id");
      w.string(call.id);
      w.key("type");
      w.string("function");
      w.key("function");
      w.begin_object();
      w.key("name");
      w.string(call.name);
      w.key("arguments");
      w.string(call.arguments);
      w.end_object();
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// Writes the pair only when set: uint32 is widened to the writer's 64-bit number, the effort
// becomes its lowercase name, and floats go through number().
template <class T>
void member(JsonWriter& w, std::string_view name, const std::optional<T>& value) {
  if (!value) return;
  w.key(name);
  if constexpr (std::is_same_v<T, bool>)
    w.boolean(*value);
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    w.number(static_cast<std::uint64_t>(*value));
  else if constexpr (std::is_same_v<T, ReasoningEffort>)
    w.string(reasoning_effort_text(*value));
  else
    w.number(*value);
}

}  // namespace

// The same spellings reasoning_effort_from_str accepts, so a written effort reads back as the same
// value.
std::string_view reasoning_effort_text(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::Low: return "low";
    case ReasoningEffort::Medium: return "medium";
    case ReasoningEffort::High: return "high";
  }
  return "medium";
}

// Anything but an object, null and arrays included, becomes "{}".
std::string arguments_text(const Json& args) { return args.is_object() ? record::detail::to_text(args) : "{}"; }

Json serialize_part(const ContentPart& part) {
  // A text part maps to {"type":"text","text":...}.
  if (const auto* text = std::get_if<ContentPart::Text>(&part.value)) return Json{{"type", "text"}, {"text", text->text}};
  const Binary& binary = std::get<ContentPart::Binary>(part.value).binary;
  const std::string& type = binary.content_type;
  // The media type's prefix picks both the part's type and the key holding its url. Example:
  // inline "image/png" gives {"type":"image_url","image_url":{"url":"data:image/png;base64,..."}}.
  const char* kind = type.starts_with("image/") ? "image_url" : type.starts_with("audio/") ? "audio_url" : "binary";
  return Json{{"type", kind}, {kind, {{"url", locator(binary)}}}};
}

Json serialize_content(const Content& content) {
  const auto* text = std::get_if<std::string>(&content.value);
  // A list of parts is serialized part by part.
  if (!text) {
    Json parts = Json::array();
    for (const ContentPart& part : std::get<std::vector<ContentPart>>(content.value)) parts.push_back(serialize_part(part));
    return parts;
  }
  // Text is read again with Content::from; if that yields parts, those are sent, otherwise the
  // original string goes out unchanged.
  Content read = Content::from(*text);
  if (std::holds_alternative<std::string>(read.value)) return Json(*text);
  return serialize_content(read);
}

ChatRequest convert_request(SamplingFields sampling, const std::optional<std::string>& persona,
                            const LlmRequest& request, std::span<const LlmMessage> messages,
                            const ReactContext& context) {
  ChatRequest out;
  out.model = request.model;
  std::string system_text;
  // The system message is always first, even when persona and context add nothing to it.
  append_system_sections(system_text, persona, context);
  // Room for the system message and the fallback user message.
  out.messages.reserve(messages.size() + 2);
  out.messages.push_back(text_message("system", system_text));
  for (const LlmMessage& message : messages) out.messages.push_back(chat_message(message));
  // When the session has messages, request.input is not sent.
  if (messages.empty()) out.messages.push_back({"user", serialize_content(request.input), std::nullopt, std::nullopt});
  // tools stays absent rather than empty when the context has none, so no "tools" member is
  // written.
  if (!context.tools().empty()) {
    out.tools.emplace();
    for (const LlmTool& tool : context.tools()) out.tools->push_back(tool_json(tool));
  }
  out.temperature = request.temperature;
  // Only TemperatureTopPTopK copies top_p and top_k; otherwise they stay absent and are not
  // written.
  if (sampling == SamplingFields::TemperatureTopPTopK) {
    out.top_p = request.top_p;
    out.top_k = request.top_k;
  }
  out.max_tokens = request.max_tokens;  // absent: the service's own limit
  out.reasoning_effort = request.reasoning_effort;
  // stream is always set here, so the written body holds "stream":false.
  out.stream = false;
  return out;
}

// Member order is fixed: model, messages, tools, then the sampling fields and stream.
std::string write_chat_request(const ChatRequest& request) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("model");
  w.string(request.model);
  w.key("messages");
  w.begin_array();
  for (const auto& message : request.messages) write_message(w, message);
  w.end_array();
  if (request.tools) {
    w.key("tools");
    w.begin_array();
    for (const Json& tool : *request.tools) w.value(tool);
    w.end_array();
  }
  member(w, "temperature", request.temperature);
  member(w, "top_p", request.top_p);
  member(w, "top_k", request.top_k);
  member(w, "max_tokens", request.max_tokens);
  member(w, "reasoning_effort", request.reasoning_effort);
  member(w, "stream", request.stream);
  w.end_object();
  return out;
}

}  // namespace velm::react::llm::providers
