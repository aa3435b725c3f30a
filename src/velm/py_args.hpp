// Argument checks shared by the bindings: arguments taken as py::handle are checked here so
// a wrong kind is refused with a TypeError that names the argument.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

// The text of a str argument; TypeError "argument '{name}' must be str, not {type}" otherwise.
inline std::string require_str(pybind11::handle value, const char* name) {
  if (!pybind11::isinstance<pybind11::str>(value)) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be str, not " +
                               Py_TYPE(value.ptr())->tp_name);
  }
  // Lone surrogates have no UTF-8 form: the interpreter's UnicodeEncodeError is raised as is.
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!text) throw pybind11::error_already_set();
  return std::string(text, static_cast<std::size_t>(size));
}

// An int from 0 to 2^64 - 1: TypeError naming the argument for another kind, the
// interpreter's OverflowError for a value out of range.
inline std::uint64_t require_u64(pybind11::handle value, const char* name) {
  if (!PyLong_Check(value.ptr())) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be int, not " + Py_TYPE(value.ptr())->tp_name);
  }
  const unsigned long long converted = PyLong_AsUnsignedLongLong(value.ptr());
  if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw pybind11::error_already_set();
  return converted;
}

}  // namespace velm::py_bridge
