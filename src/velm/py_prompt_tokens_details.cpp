/*
 * Defines the final Python class PromptTokensDetails, which holds two optional unsigned 32-bit
 * counts. The class is built on the first call and cached in a function-local static. The
 * constructor converts each argument through field_value, and def_field exposes both counts as
 * attributes.
 */
#include "velm/py_prompt_tokens_details.hpp"

#include <cstdint>
#include <optional>

#include "velm/py_fields.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

struct PyPromptTokensDetails {
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> cached_tokens;
};

using Count = std::optional<std::uint32_t>;

}  // namespace

py::handle prompt_tokens_details_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyPromptTokensDetails> cls(class_scope("builtins"), "PromptTokensDetails", py::is_final(),
                                          "PromptTokensDetails(audio_tokens, cached_tokens)\n--\n\n");
    // Neither argument has a default, so None must be passed explicitly for an absent count; each
    // conversion is given its field's name.
    cls.def(py::init([](py::handle audio, py::handle cached) {
              return PyPromptTokensDetails{field_value<Count>(audio, "audio_tokens"),
                                           field_value<Count>(cached, "cached_tokens")};
            }),
            py::arg("audio_tokens"), py::arg("cached_tokens"));
    def_field(cls, "audio_tokens", &PyPromptTokensDetails::audio_tokens);
    def_field(cls, "cached_tokens", &PyPromptTokensDetails::cached_tokens);
    // release keeps the type's reference in the static, so later calls return the same handle.
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
