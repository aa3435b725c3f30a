/*
 * Converts conversation messages between the C++ LlmMessage variant and Python dicts, and exposes
 * an LlmMessage class with factories and to_py/from_py. llm_message_to_py writes "role" plus the
 * fields of each alternative. User content becomes either a str or a list of part dicts: text
 * parts, and media parts as image_url, audio_url or binary entries carrying a URL.
 * llm_message_from_py reads every field as str through lookup and str_field, so user content
 * always comes back as plain text. The class is created once, on first request, in the builtins
 * scope.
 */
#include "velm/py_llm_message.hpp"

#include <string>
#include <string_view>

#include "common/overloaded.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using react::LlmMessage;

// How a media part shows to Python: its kind follows the MIME type's top level.
std::string_view media_kind(std::string_view content_type) {
  // For example, "image/png" gives "image_url", "audio/wav" gives "audio_url", and
  // "application/pdf" or an empty type gives "binary".
  if (content_type.starts_with("image/")) return "image_url";
  if (content_type.starts_with("audio/")) return "audio_url";
  return "binary";
}

Json part_to_json(const react::ContentPart& part) {
  return std::visit(
      Overloaded{
          [](const react::ContentPart::Text& text) { return Json{{"type", "text"}, {"text", text.text}}; },
          [](const react::ContentPart::Binary& media) {
            const react::Binary& binary = media.binary;
            // URL sources pass through unchanged. Any other source text is placed in a base64 data
            // URI: content type "image/png" with text "AAA" becomes "data:image/png;base64,AAA".
            std::string url = binary.source.kind == react::BinarySource::Kind::Url
                                  ? binary.source.text
                                  : "data:" + binary.content_type + ";base64," + binary.source.text;
            const std::string kind(media_kind(binary.content_type));
            // The kind is both the type tag and the key of the nested object, e.g.
            // {"type":"image_url","image_url":{"url":...}}.
            return Json{{"type", kind}, {kind, Json{{"url", std::move(url)}}}};
          },
      },
      part.value);
}

py::object content_to_py(const react::Content& content) {
  // Plain-text content stays a Python str. The text case has already returned, so the rest is read
  // as the part vector.
  if (const auto* text = std::get_if<std::string>(&content.value)) return py::str(*text);
  Json parts = Json::array();
  for (const auto& part : std::get<std::vector<react::ContentPart>>(content.value)) parts.push_back(part_to_json(part));
  return json_to_py(parts);
}

// The value under key, or nullptr when absent; a failing lookup raises as it failed.
PyObject* lookup(py::handle dict, const char* key) {
  // PyDict_GetItemWithError returns a borrowed reference. A null result without a pending error
  // means the key is absent.
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), py::str(key).ptr());
  if (!value && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

std::string str_field(py::handle dict, const char* key) {
  PyObject* value = lookup(dict, key);
  // An absent key reads as an empty string. A dict without "role" therefore reaches the
  // invalid-role error with an empty role.
  if (!value) return {};
  if (!PyUnicode_Check(value)) {
    // The message names the key and the actual type, e.g. "'role' must be str, not int".
    throw py::type_error(std::string("'") + key + "' must be str, not " + Py_TYPE(value)->tp_name);
  }
  return require_str(value, key);
}

void define_members(py::class_<PyLlmMessage>& cls) {
  // Each factory accepts only str content. The user factory wraps it as text Content.
  cls.def_static(
      "system", [](py::handle content) { return PyLlmMessage{{LlmMessage::System{require_str(content, "content")}}}; },
      py::arg("content"), "system(content)\n--\n\n");
  cls.def_static(
      "user",
      [](py::handle content) {
        return PyLlmMessage{{LlmMessage::User{react::Content::from(require_str(content, "content"))}}};
      },
      py::arg("content"), "user(content)\n--\n\n");
  cls.def_static(
      "assistant",
      [](py::handle content) { return PyLlmMessage{{LlmMessage::Assistant{require_str(content, "content")}}}; },
      py::arg("content"), "assistant(content)\n--\n\n");
  cls.def(
      "to_py", [](const PyLlmMessage& self) { return llm_message_to_py(self.message); }, "to_py($self)\n--\n\n");
  cls.def_static(
      "from_py", [](py::handle obj) { return PyLlmMessage{llm_message_from_py(obj)}; }, py::arg("obj"),
      "from_py(obj)\n--\n\n");
}

}  // namespace

py::dict llm_message_to_py(const LlmMessage& message) {
  py::dict out;
  // The role strings written here are the ones llm_message_from_py matches. A dict produced here
  // reads back, except for user content given as a part list.
  std::visit(Overloaded{
                 [&](const LlmMessage::System& m) {
                   out["role"] = "system";
                   out["content"] = m.content;
                 },
                 [&](const LlmMessage::User& m) {
                   out["role"] = "user";
                   // When user content has parts, it becomes a list. str_field rejects a list, so
                   // that dict fails in from_py with TypeError.
                   out["content"] = content_to_py(m.content);
                 },
                 [&](const LlmMessage::Assistant& m) {
                   out["role"] = "assistant";
                   out["content"] = m.content;
                 },
                 [&](const LlmMessage::AssistantToolCall& m) {
                   out["role"] = "assistant_tool_call";
                   out["tool_call_id"] = m.tool_call_id;
                   out["name"] = m.name;
                   out["args"] = json_to_py(m.args);
                 },
                 [&](const LlmMessage::ToolResult& m) {
                   out["role"] = "tool_result";
                   out["tool_call_id"] = m.tool_call_id;
                   out["content"] = m.content;
                 },
             },
             message.value);
  return out;
}

LlmMessage llm_message_from_py(py::handle obj) {
  if (!PyDict_Check(obj.ptr())) {
    throw py::type_error(std::string("argument 'obj' must be dict, not ") + Py_TYPE(obj.ptr())->tp_name);
  }
  // Role and content are both read before dispatch. A non-str "content" therefore raises even for
  // assistant_tool_call, which does not use it.
  const std::string role = str_field(obj, "role");
  std::string content = str_field(obj, "content");
  if (role == "system") return {LlmMessage::System{std::move(content)}};
  if (role == "user") return {LlmMessage::User{react::Content::from(std::move(content))}};
  if (role == "assistant") return {LlmMessage::Assistant{std::move(content)}};
  // A missing tool_call_id becomes an empty string rather than an error.
  if (role == "tool_result") return {LlmMessage::ToolResult{str_field(obj, "tool_call_id"), std::move(content)}};
  if (role == "assistant_tool_call") {
    std::string id = str_field(obj, "tool_call_id");
    std::string name = str_field(obj, "name");
    PyObject* args = lookup(obj, "args");
    // A missing "args" becomes a default (null) Json. Present args are converted from Python
    // structures.
    return {LlmMessage::AssistantToolCall{std::move(id), std::move(name), args ? py_to_json(args) : Json()}};
  }
  // For an absent role this reads "Invalid role: . Expected one of: ...".
  throw py::value_error("Invalid role: " + role +
                        ". Expected one of: system, user, assistant, assistant_tool_call, tool_result");
}

py::handle llm_message_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    // is_final stops Python code from subclassing LlmMessage.
    py::class_<PyLlmMessage> cls(class_scope("builtins"), "LlmMessage", py::is_final(),
                                 "Python wrapper for LlmMessage");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
