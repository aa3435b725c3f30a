/*
 * Exposes the Python class HookDecision and reads a hook's return value as a native HookDecision.
 * A HookDecision object is read by its value field, and a str is parsed as the text form that
 * __str__ produces.
 */
#include "velm/py_hook_decision.hpp"

#include <string_view>

#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using react::HookDecision;

std::string decision_text(const PyHookDecision& decision) {
  // With msg "boom", value "Error" renders as "Error(boom)"; without a msg only the value is
  // shown.
  if (!decision.msg) return decision.value;
  return decision.value + "(" + *decision.msg + ")";
}

// "Error(x)" carries x: every leading "Error(" and every trailing ")" go.
HookDecision decision_from_text(std::string_view text) {
  constexpr std::string_view kError = "Error(";
  if (text == "Abort") return {HookDecision::Abort{}};
  // Traced: "Error(Error(x))" loses both prefixes and both closing parentheses and gives
  // Error("x"). Any text not starting with the prefix, such as "Continue", continues.
  if (!text.starts_with(kError)) return {HookDecision::Continue{}};
  while (text.starts_with(kError)) text.remove_prefix(kError.size());
  while (text.ends_with(')')) text.remove_suffix(1);
  return {HookDecision::Error{std::string(text)}};
}

void define_members(py::class_<PyHookDecision>& cls) {
  cls.def(py::init([](py::handle value, py::handle msg) {
            return PyHookDecision{require_str(value, "value"), optional_str(msg, "msg")};
          }),
          py::arg("value"), py::arg("msg"));
  cls.def("__str__", &decision_text);
}

}  // namespace

HookDecision hook_decision_from_py(py::handle answer) {
  if (py::isinstance(answer, hook_decision_class())) {
    const auto& decision = answer.cast<const PyHookDecision&>();
    // Values are compared exactly, so "abort" continues; an Error without msg carries an empty
    // message.
    if (decision.value == "Abort") return {HookDecision::Abort{}};
    if (decision.value == "Error") return {HookDecision::Error{decision.msg.value_or("")}};
    return {HookDecision::Continue{}};
  }
  if (PyUnicode_Check(answer.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(answer.ptr(), &size);
    if (!text) {
      PyErr_Clear();  // no UTF-8 form: not one of the decision texts
      return {HookDecision::Continue{}};
    }
    return decision_from_text(std::string_view(text, static_cast<std::size_t>(size)));
  }
  return {HookDecision::Continue{}};
}

py::handle hook_decision_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyHookDecision> cls(class_scope("builtins"), "HookDecision", py::is_final(),
                                   "HookDecision(value, msg)\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
