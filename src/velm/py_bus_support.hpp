// Pieces the bus classes share: class methods, and turning bus outcomes into Python values.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "bus/zenoh_error.hpp"
#include "common/result.hpp"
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

// An awaitable already settled with the outcome, for work done in the call itself.
inline py::object settled_future(const Result<void, bus::ZenohError>& outcome, py::object future) {
  if (outcome) future.attr("set_result")(py::none());
  else future.attr("set_exception")(to_py_runtime_error(outcome.error()).to_exception());
  return future;
}

// A future on the caller's running loop; RuntimeError when there is none, as for every awaitable.
inline py::object new_future() { return py::module_::import("asyncio").attr("get_running_loop")().attr("create_future")(); }

inline py::object text_or_none(std::optional<std::string> text) {
  if (!text) return py::none();
  return py::str(*text);
}

}  // namespace velm::py_bridge
