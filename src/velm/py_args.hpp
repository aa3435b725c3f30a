// Argument checks shared by the bindings: arguments taken as py::handle are checked here so
// a wrong kind is refused with a TypeError that names the argument.
#pragma once

#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The text of a str argument, as a view into the str (valid while it lives and the lock is
// held); TypeError "argument '{name}' must be str, not {type}" otherwise.
inline std::string_view require_str_view(pybind11::handle value, const char* name) {
  if (!pybind11::isinstance<pybind11::str>(value)) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be str, not " +
                               Py_TYPE(value.ptr())->tp_name);
  }
  // Lone surrogates have no UTF-8 form: the interpreter's UnicodeEncodeError is raised as is.
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!text) throw pybind11::error_already_set();
  return std::string_view(text, static_cast<std::size_t>(size));
}

inline std::string require_str(pybind11::handle value, const char* name) {
  return std::string(require_str_view(value, name));
}

}  // namespace velm::py_bridge
