/*
 * Implements PyError, which keeps either a live exception instance or a built-in exception class
 * with a message. Either form can be turned back into a Python exception, a pending error, or a
 * display text.
 */
#include "velm/py_error.hpp"

#include <cxxabi.h>

namespace velm::py_bridge {

PyError PyError::fetch() {
  py::error_already_set pending;  // takes the error indicator
  return PyError(PyRef::borrow(pending.value()));
}

PyError PyError::from_current_exception() {
  try {
    // Rethrows the exception in flight so each catch clause can sort it by type; called outside a
    // catch block this ends the program.
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread is being ended; swallowing that aborts the process
  } catch (py::error_already_set& e) {
    return PyError(PyRef::borrow(e.value()));
  } catch (...) {
    // pybind11's translators turn builtin_exception and std exceptions into Python errors.
    py::detail::try_translate_exceptions();
    return fetch();
  }
}

py::object PyError::to_exception() const {
  if (instance_) return instance_.object();
  return py::reinterpret_borrow<py::object>(type_)(message_);
}

void PyError::restore() const {
  if (instance_) {
    // The instance's own class is used as the type, so a subclass keeps its identity when
    // restored.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance_.get())), instance_.get());
  } else {
    PyErr_SetString(type_, message_.c_str());
  }
}

void PyError::raise() const {
  restore();
  throw py::error_already_set();
}

std::string PyError::text() const {
  py::object exc = to_exception();
  std::string type_name = py::str(py::type::handle_of(exc).attr("__qualname__"));
  PyObject* s = PyObject_Str(exc.ptr());
  if (!s) {
    PyErr_Clear();
    return type_name + ": <exception str() failed>";
  }
  std::string message = py::reinterpret_steal<py::str>(s);
  return type_name + ": " + message;
}

}  // namespace velm::py_bridge
