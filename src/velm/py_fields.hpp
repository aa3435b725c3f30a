// Read-write properties over the fields of value classes. An assignment takes what the
// field's type allows (see py_args.hpp for the refusals); None only where the field is optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "velm/py_args.hpp"

namespace velm::py_bridge {

namespace detail {

inline pybind11::object field_to_py(const std::string& v) { return pybind11::str(v); }
inline pybind11::object field_to_py(std::uint32_t v) { return pybind11::int_(v); }
inline pybind11::object field_to_py(float v) { return pybind11::float_(static_cast<double>(v)); }
inline pybind11::object field_to_py(bool v) { return pybind11::bool_(v); }
template <class T>
pybind11::object field_to_py(const std::optional<T>& v) {
  return v ? field_to_py(*v) : pybind11::none();
}

inline void field_from_py(pybind11::handle h, const char* name, std::string& out) { out = require_str(h, name); }
inline void field_from_py(pybind11::handle h, const char* name, std::uint32_t& out) { out = require_u32(h, name); }
inline void field_from_py(pybind11::handle h, const char* name, float& out) { out = require_f32(h, name); }
inline void field_from_py(pybind11::handle h, const char* name, bool& out) { out = require_bool(h, name); }
template <class T>
void field_from_py(pybind11::handle h, const char* name, std::optional<T>& out) {
  if (h.is_none()) {
    out.reset();
    return;
  }
  T value{};
  field_from_py(h, name, value);
  out = std::move(value);
}

}  // namespace detail

// Converts a constructor argument (or an assigned value) into a field's type.
template <class T>
T field_value(pybind11::handle h, const char* name) {
  T value{};
  detail::field_from_py(h, name, value);
  return value;
}

template <class C, class T>
void def_field(pybind11::class_<C>& cls, const char* name, T C::*member) {
  cls.def_property(
      name, [member](const C& self) { return detail::field_to_py(self.*member); },
      [member, name](C& self, pybind11::handle value) { detail::field_from_py(value, name, self.*member); });
}

}  // namespace velm::py_bridge
