/*
 * Converts the agent's LLM request to a plain Python-facing struct and back, so plugins can read
 * and edit every field. The input is stored as compact JSON text: a text input becomes a JSON
 * string, and a part list becomes an array of serialized parts. input_from reverses this. The wire
 * format travels as "responses" or "chat" in place of a bool, and the reasoning effort travels as
 * text. Each field is bound for reading and writing through def_field.
 */
#include "velm/py_llm_request_wrapper.hpp"

#include "common/overloaded.hpp"
#include "react/engine/json_text.hpp"
#include "velm/py_fields.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using react::llm::ReasoningEffort;

std::string input_text(const react::Content& input) {
  return std::visit(Overloaded{
                        [](const std::string& text) { return react::compact_json(Json(text)); },
                        [](const std::vector<react::ContentPart>& parts) {
                          Json array = Json::array();
                          for (const auto& part : parts) array.push_back(part.serialize());
                          return react::compact_json(array);
                        },
                    },
                    input.value);
}

// A JSON string is text, an array the parts that read as parts; any other JSON value is its
// own text, and text that is not JSON stays as written.
react::Content input_from(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  // Parsing runs without exceptions. A discarded result means the text is not JSON, and it is kept
  // verbatim as text input.
  if (value.is_discarded()) return {text};
  if (value.is_string()) return {value.get<std::string>()};
  // For example, "42" stays "42", and { "a" : 1 } is rewritten as {"a":1}.
  if (!value.is_array()) return {react::compact_json(value)};
  std::vector<react::ContentPart> parts;
  for (const auto& element : value) {
    // Elements that do not deserialize as parts are dropped. [1, <valid part>] yields one part,
    // and [] yields an empty part list.
    if (auto part = react::ContentPart::deserialize(element)) parts.push_back(std::move(*part));
  }
  return {std::move(parts)};
}

std::string effort_text(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::Low: return "low";
    case ReasoningEffort::High: return "high";
    // Medium, and any value outside the enum, falls through to "medium".
    case ReasoningEffort::Medium: break;
  }
  return "medium";
}

void define_members(py::class_<PyLlmRequestWrapper>& cls) {
  using W = PyLlmRequestWrapper;
  def_field(cls, "model", &W::model);
  def_field(cls, "temperature", &W::temperature);
  def_field(cls, "max_tokens", &W::max_tokens);
  def_field(cls, "top_p", &W::top_p);
  def_field(cls, "top_k", &W::top_k);
  def_field(cls, "input", &W::input);
  def_field(cls, "reasoning_effort", &W::reasoning_effort);
  def_field(cls, "api_mode", &W::api_mode);
}

}  // namespace

py::object llm_request_to_py(const agent::LlmRequestWrapper& request) {
  (void)llm_request_wrapper_class();
  std::optional<std::string> effort;
  if (request.reasoning_effort) effort = effort_text(*request.reasoning_effort);
  return py::cast(PyLlmRequestWrapper{request.model, request.temperature, request.max_tokens, request.top_p,
                                      request.top_k, input_text(request.input), std::move(effort),
                                      request.api_mode ? "responses" : "chat"});
}

agent::LlmRequestWrapper llm_request_from_py(const PyLlmRequestWrapper& wrapper) {
  agent::LlmRequestWrapper request;
  request.input = input_from(wrapper.input);
  request.model = wrapper.model;
  request.temperature = wrapper.temperature;
  request.top_p = wrapper.top_p;
  request.top_k = wrapper.top_k;
  request.max_tokens = wrapper.max_tokens;
  // Any text other than "responses", including "chat" or a misspelling, selects chat mode.
  request.api_mode = wrapper.api_mode == "responses";
  if (wrapper.reasoning_effort) request.reasoning_effort = react::llm::reasoning_effort_from_str(*wrapper.reasoning_effort);
  return request;
}

py::handle llm_request_wrapper_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyLlmRequestWrapper> cls(class_scope("builtins"), "LlmRequestWrapper", py::is_final());
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
