// Pieces the bus classes share: class methods, and turning bus outcomes into Python values.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "bus/zenoh_error.hpp"
#include "common/result.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_error.hpp"

namespace velm::py_bridge {

namespace py = pybind11;

// Defines cls.name as a class method; fn takes the class as its first argument.
template <class Class, class F, class... Extra>
void def_classmethod(Class& cls, const char* name, F&& fn, const Extra&... extra) {
  py::cpp_function method(std::forward<F>(fn), py::name(name), py::is_method(cls),
                          py::sibling(py::getattr(cls, name, py::none())), extra...);
  cls.attr(name) = py::reinterpret_steal<py::object>(PyClassMethod_New(method.ptr()));
}

// None, or the error raised as RuntimeError with its display text.
inline py::object none_or_raise(Result<void, bus::ZenohError> outcome) {
  if (!outcome) to_py_runtime_error(outcome.error()).raise();
  return py::none();
}

// The future, made before the work so that nothing is done where no loop runs, settled with
// the work's outcome.
inline py::object settled_future(const Result<void, bus::ZenohError>& outcome, py::object future) {
  settle_now(future, [&] { return none_or_raise(outcome); });
  return future;
}

inline py::object text_or_none(std::optional<std::string> text) {
  if (!text) return py::none();
  return py::str(*text);
}

}  // namespace velm::py_bridge
