/*
 * Builds the Python classes LlmUsage and TokenUsage from one template. Each is a final holder of
 * three unsigned 32-bit token counts, set through its constructor or its fields. Each public
 * function registers its class on its first call and returns the same handle after that.
 */
#include "velm/py_usage_counts.hpp"

#include <cstdint>
#include <string>

#include "velm/py_fields.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

// One C++ type per Python class: the tag tells them apart.
template <class Tag>
struct PyUsageCounts {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
};

// Separate tag types give separate C++ types, because pybind11 registers each C++ type as only one
// Python class.
struct LlmUsageTag {};
struct TokenUsageTag {};

template <class Tag>
py::handle usage_counts_class(const char* name) {
  using Counts = PyUsageCounts<Tag>;
  const TextSignatures signatures;
  // Python reads the text before the line of two dashes as the constructor's signature.
  const std::string doc = std::string(name) + "(prompt_tokens, completion_tokens, total_tokens)\n--\n\n";
  py::class_<Counts> cls(class_scope("builtins"), name, py::is_final(), doc.c_str());
  cls.def(py::init([](py::handle prompt, py::handle completion, py::handle total) {
            return Counts{field_value<std::uint32_t>(prompt, "prompt_tokens"),
                          field_value<std::uint32_t>(completion, "completion_tokens"),
                          field_value<std::uint32_t>(total, "total_tokens")};
          }),
          py::arg("prompt_tokens"), py::arg("completion_tokens"), py::arg("total_tokens"));
  def_field(cls, "prompt_tokens", &Counts::prompt_tokens);
  def_field(cls, "completion_tokens", &Counts::completion_tokens);
  def_field(cls, "total_tokens", &Counts::total_tokens);
  return cls.release();
}

}  // namespace

py::handle llm_usage_class() {
  static py::handle type = usage_counts_class<LlmUsageTag>("LlmUsage");
  return type;
}

py::handle token_usage_class() {
  static py::handle type = usage_counts_class<TokenUsageTag>("TokenUsage");
  return type;
}

}  // namespace velm::py_bridge
