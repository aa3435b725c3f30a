// Python exceptions as values, and the one place native errors become Python exceptions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "velm/py_ref.hpp"

namespace velm::py_bridge {

class PyError {
 public:
  // Takes the pending Python error; the lock is held and an error is set.
  static PyError fetch();
  // Inside a catch block with the lock held: the Python form of the exception in flight.
  static PyError from_current_exception();
  // An exception of the given class, built only when raised.
  static PyError lazy(PyObject* type, std::string message) { return PyError(type, std::move(message)); }

  // The exception instance (lock held).
  py::object to_exception() const;
  // Sets it as the pending Python error, for a return to Python through the C API (lock held).
  void restore() const;
  // Raises it in Python by throwing it to pybind11 (lock held).
  [[noreturn]] void raise() const;
  // The exception's type qualified name, ": " and its str() (lock held).
  std::string text() const;

 private:
  PyError(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}
  explicit PyError(PyRef instance) : instance_(std::move(instance)) {}

  PyObject* type_ = nullptr;  // a built-in exception class, never released
  std::string message_;
  PyRef instance_;
};

// Error types of the native layers render their display text with display().
template <class E>
concept DisplayableError = requires(const E& e) {
  { e.display() } -> std::convertible_to<std::string>;
};

template <DisplayableError E>
PyError to_py_runtime_error(const E& error) {
  return PyError::lazy(PyExc_RuntimeError, error.display());
}

// The JSON reader's errors carry the library's text, which names the position.
inline PyError to_py_runtime_error(const nlohmann::json::exception& error) {
  return PyError::lazy(PyExc_RuntimeError, error.what());
}

}  // namespace velm::py_bridge
