// Argument checks shared by the bindings: arguments taken as py::handle are checked here so
// a wrong kind is refused with a TypeError that names the argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A list or tuple of str; a single str is refused like any other non-sequence.
inline std::vector<std::string> require_str_sequence(pybind11::handle value, const char* name) {
  if (!pybind11::isinstance<pybind11::list>(value) && !pybind11::isinstance<pybind11::tuple>(value)) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be a list or tuple of str, not " +
                               Py_TYPE(value.ptr())->tp_name);
  }
  std::vector<std::string> out;
  for (pybind11::handle item : value) out.push_back(require_str(item, name));
  return out;
}

// None, or the text of a str argument.
inline std::optional<std::string> optional_str(pybind11::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return require_str(value, name);
}

// An int from 0 to 4294967295: TypeError for another type, OverflowError out of range.
inline std::uint32_t require_u32(pybind11::handle value, const char* name) {
  if (!PyLong_Check(value.ptr())) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be int, not " + Py_TYPE(value.ptr())->tp_name);
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
  if (PyErr_Occurred()) throw pybind11::error_already_set();  // negative, or beyond 64 bits
  if (number > UINT32_MAX) {
    PyErr_Format(PyExc_OverflowError, "argument '%s' out of range for an unsigned 32-bit integer", name);
    throw pybind11::error_already_set();
  }
  return static_cast<std::uint32_t>(number);
}

inline std::optional<std::uint32_t> optional_u32(pybind11::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return require_u32(value, name);
}

// A float (or int) stored as the nearest 32-bit float.
inline float require_f32(pybind11::handle value, const char* name) {
  if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr())) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be float, not " +
                               Py_TYPE(value.ptr())->tp_name);
  }
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) throw pybind11::error_already_set();
  return static_cast<float>(number);
}

inline std::optional<float> optional_f32(pybind11::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return require_f32(value, name);
}

// True or False only: an int is refused.
inline bool require_bool(pybind11::handle value, const char* name) {
  if (!PyBool_Check(value.ptr())) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be bool, not " + Py_TYPE(value.ptr())->tp_name);
  }
  return value.ptr() == Py_True;
}

}  // namespace velm::py_bridge

namespace velm::py_bridge {

// The argument itself when it is an instance of cls; TypeError "argument '{name}' must be
// {class name}, not {type}" otherwise.
inline pybind11::handle require_instance(pybind11::handle value, pybind11::handle cls, const char* name) {
  if (!pybind11::isinstance(value, cls)) {
    throw pybind11::type_error(std::string("argument '") + name + "' must be " +
                               std::string(pybind11::str(cls.attr("__name__"))) + ", not " + Py_TYPE(value.ptr())->tp_name);
  }
  return value;
}

}  // namespace velm::py_bridge
