/*
 * Builds the Responses request from a persona, an LlmRequest, session messages and a context, and
 * writes it as JSON. build_request joins every System message, the persona and the context
 * sections into one instructions string, dropping it when only white space. It maps the other
 * messages to input items, with a single user message made from request.input when none remain.
 * Tools become Json objects up front. write_responses_request then emits members in a fixed order
 * and leaves out each unset optional. Content is converted part by part, and binary parts with no
 * Responses form are dropped.
 */
#include "react/llm/providers/responses_request.hpp"

#include <fmt/format.h>

#include "common/record.hpp"
#include "react/llm/providers/chat_request.hpp"
#include "react/llm/providers/system_text.hpp"

namespace velm::react::llm::responses {
namespace {

using providers::arguments_text;

// Whole UTF-8 sequences tried with starts_with; each entry is one complete character, so a match
// never splits a multi-byte character.
constexpr std::string_view kUnicodeSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
    "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// True when the text holds nothing but Unicode white space (U+2000..U+200A included).
bool only_white_space(std::string_view text) {
  // Consumes one white-space character per round from the front; an empty text returns true at
  // once, so empty instructions are dropped as well.
  while (!text.empty()) {
    // Three-byte sequences with these two lead bytes and a third byte from 0x80 to 0x8a are
    // matched by range instead of listed. Example: third byte 0x85 removes the three bytes and the
    // loop goes on; 0x8b falls to the table, finds no entry and the function returns false.
    if (text.size() >= 3 && text.substr(0, 2) == "\xe2\x80" && static_cast<unsigned char>(text[2]) >= 0x80 &&
        static_cast<unsigned char>(text[2]) <= 0x8a) {
      text.remove_prefix(3);
      continue;
    }
    bool matched = false;
    for (std::string_view space : kUnicodeSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        matched = true;
        break;
      }
    }
    // Any byte that starts no listed sequence ends the scan, so one visible character anywhere
    // makes the text count as content.
    if (!matched) return false;
  }
  return true;
}

// System messages give no item because build_request folds them into the instructions; every other
// kind maps to exactly one item.
std::optional<ResponsesInputItem> input_item(const LlmMessage& message) {
  using Item = ResponsesInputItem;
  return std::visit(
      [](const auto& m) -> std::optional<Item> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, LlmMessage::System>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<M, LlmMessage::User>) {
          return Item{Item::Message{"user", serialize_input_content(m.content)}};
        } else if constexpr (std::is_same_v<M, LlmMessage::Assistant>) {
          // Assistant text goes out as output text, not input text, with the part's second member
          // left empty.
          return Item{Item::Message{"assistant", {ResponsesContentPart{ResponsesContentPart::OutputText{m.content, {}}}}}};
        } else if constexpr (std::is_same_v<M, LlmMessage::AssistantToolCall>) {
          // arguments_text turns the call's args into the JSON text the FunctionCall item carries.
          return Item{Item::FunctionCall{m.tool_call_id, m.name, arguments_text(m.args)}};
        } else {
          return Item{Item::FunctionCallOutput{m.tool_call_id, m.content}};
        }
      },
      message.value);
}

std::string_view kind_name(LlmToolKind kind) {
  switch (kind) {
    case LlmToolKind::Function: return "function";
    case LlmToolKind::WebSearch: return "web_search";
    case LlmToolKind::FileSearch: return "file_search";
    case LlmToolKind::ComputerUse: return "computer_use";
  }
  // Reached only for a value outside the listed enumerators, which is then treated as a function
  // tool's type name.
  return "function";
}

// Function tools carry name, description and parameters. Other kinds carry their type plus each
// member of options when it is a JSON object, copied in after "type" so that a member of that name
// replaces it.
Json tool_json(const LlmTool& tool) {
  if (tool.kind == LlmToolKind::Function)
    return Json{{"type", "function"}, {"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}};
  Json out{{"type", kind_name(tool.kind)}};
  if (tool.options && tool.options->is_object()) {
    for (const auto& [key, value] : tool.options->items()) out[key] = value;
  }
  return out;
}

// System texts come first in session order, each followed by a newline; append_system_sections
// adds the persona and context sections after them.
std::string instructions_text(const std::optional<std::string>& persona, std::span<const LlmMessage> messages,
                              const ReactContext& context) {
  std::string text;
  for (const LlmMessage& message : messages) {
    if (const auto* system = std::get_if<LlmMessage::System>(&message.value)) {
      text += system->content;
      text += '\n';
    }
  }
  providers::append_system_sections(text, persona, context);
  return text;
}

// "type" is written before the visit, so each branch must write its type string as the very next
// value.
void write_item(JsonWriter& w, const ResponsesInputItem& item) {
  w.begin_object();
  w.key("type");
  std::visit(
      [&w](const auto& i) {
        using I = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<I, ResponsesInputItem::Message>) {
          w.string("message");
          w.key("role");
          w.string(i.role);
          write_content_list(w, i.content);
        } else if constexpr (std::is_same_v<I, ResponsesInputItem::FunctionCall>) {
          w.string("function_call");
          w.key("call_id");
          w.string(i.call_id);
          w.key("name");
          w.string(i.name);
          w.key("arguments");
          w.string(i.arguments);
        } else {
          w.string("function_call_output");
          w.key("call_id");
          w.string(i.call_id);
          w.key("output");
          w.string(i.output);
        }
      },
      item.value);
  w.end_object();
}

}  // namespace

// Text parts become input text. A binary part needs a content type of at least six characters
// before the "image/" and "audio/" checks. A URL source is used as it is; any other source becomes
// a data URL, e.g. "image/png" with text "QUJD" gives "data:image/png;base64,QUJD". Audio also
// carries the part after the last slash, "wav" for "audio/wav".
std::optional<ResponsesContentPart> serialize_content_part(const ContentPart& part) {
  if (const auto* text = std::get_if<ContentPart::Text>(&part.value))
    return ResponsesContentPart{ResponsesContentPart::InputText{text->text}};
  const Binary& binary = std::get<ContentPart::Binary>(part.value).binary;
  const std::string& type = binary.content_type;
  if (type.size() < 6) return std::nullopt;
  const std::string locator = binary.source.kind == BinarySource::Kind::Url
                                  ? binary.source.text
                                  : fmt::format("data:{};base64,{}", type, binary.source.text);
  if (type.starts_with("image/")) return ResponsesContentPart{ResponsesContentPart::InputImage{locator}};
  if (type.starts_with("audio/"))
    return ResponsesContentPart{ResponsesContentPart::InputAudio{{locator, type.substr(type.rfind('/') + 1)}}};
  return std::nullopt;
}

// A string is first read with Content::from. If it stays a plain string it becomes one input text
// part; otherwise the parts found are converted by one recursive call. The result is empty when
// every part is dropped.
std::vector<ResponsesContentPart> serialize_input_content(const Content& content) {
  if (const auto* text = std::get_if<std::string>(&content.value)) {
    Content read = Content::from(*text);
    if (std::holds_alternative<std::string>(read.value)) return {ResponsesContentPart{ResponsesContentPart::InputText{*text}}};
    return serialize_input_content(read);
  }
  std::vector<ResponsesContentPart> parts;
  for (const ContentPart& part : std::get<std::vector<ContentPart>>(content.value)) {
    if (auto converted = serialize_content_part(part)) parts.push_back(std::move(*converted));
  }
  return parts;
}

ResponsesRequest build_request(const std::optional<std::string>& persona, const LlmRequest& request,
                               std::span<const LlmMessage> messages, const ReactContext& context,
                               std::optional<bool> stream) {
  ResponsesRequest out;
  out.model = request.model;
  if (std::string text = instructions_text(persona, messages, context); !only_white_space(text))
    out.instructions = std::move(text);
  for (const LlmMessage& message : messages) {
    if (auto item = input_item(message)) out.input.push_back(std::move(*item));
  }
  // An empty session still sends one user message built from request.input, so the written input
  // array is never empty.
  if (out.input.empty())
    out.input.push_back({ResponsesInputItem::Message{"user", serialize_input_content(request.input)}});
  // tools stays unset rather than an empty list when the context has none, so no "tools" key is
  // written.
  if (!context.tools().empty()) {
    out.tools.emplace();
    for (const LlmTool& tool : context.tools()) out.tools->push_back(tool_json(tool));
  }
  out.temperature = request.temperature;
  out.top_p = request.top_p;
  // max_tokens is renamed here and written later as an unsigned 64-bit number.
  out.max_output_tokens = request.max_tokens;
  out.reasoning_effort = request.reasoning_effort;
  out.stream = stream;
  return out;
}

void write_content_list(JsonWriter& w, const std::vector<ResponsesContentPart>& parts) {
  w.key("content");
  record::write(w, parts);
}

// model, input and the input array are always written. Each optional member appears only when set,
// so an unset temperature leaves the key out instead of writing null.
std::string write_responses_request(const ResponsesRequest& request) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("model");
  w.string(request.model);
  if (request.instructions) {
    w.key("instructions");
    w.string(*request.instructions);
  }
  w.key("input");
  w.begin_array();
  for (const ResponsesInputItem& item : request.input) write_item(w, item);
  w.end_array();
  if (request.tools) {
    w.key("tools");
    w.begin_array();
    for (const Json& tool : *request.tools) w.value(tool);
    w.end_array();
  }
  if (request.temperature) {
    w.key("temperature");
    w.number(*request.temperature);
  }
  if (request.top_p) {
    w.key("top_p");
    w.number(*request.top_p);
  }
  if (request.max_output_tokens) {
    w.key("max_output_tokens");
    w.number(static_cast<std::uint64_t>(*request.max_output_tokens));
  }
  if (request.reasoning_effort) {
    w.key("reasoning");
    w.begin_object();
    w.key("effort");
    w.string(providers::reasoning_effort_text(*request.reasoning_effort));
    w.end_object();
  }
  // Written as given when set, so the false passed by blocking calls yields "stream": false.
  if (request.stream) {
    w.key("stream");
    w.boolean(*request.stream);
  }
  w.end_object();
  return out;
}

}  // namespace velm::react::llm::responses
