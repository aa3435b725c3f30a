#include "velm/python_calls.hpp"

namespace velm::py_bridge {

CallbackLock::~CallbackLock() {
  PyThreadState* const current = _PyThreadState_UncheckedGet();
  if (!current || current != PyGILState_GetThisThreadState()) (void)gil_.release();
}

SharedPyRef share_with_tasks(PyRef object) {
  register_exit_wait_once();
  return std::make_shared<const PyRef>(std::move(object));
}

PyRef awaited(py::object result) {
  // None, the usual result of a plain callback, is told apart without an attribute lookup.
  if (!result.is_none() && PyObject_HasAttrString(result.ptr(), "__await__")) {
    result = py::module_::import("asyncio").attr("run")(result);
  }
  return PyRef::steal(std::move(result));
}

Result<std::string, std::string> read_str(PyOutcome outcome) {
  if (!outcome) return err(outcome.error().text());
  PyObject* value = outcome->get();
  if (!PyUnicode_Check(value)) {
    const std::string type_name = Py_TYPE(value)->tp_name;
    return err("Query error: TypeError: '" + type_name + "' object cannot be converted to 'str'");
  }
  try {
    return std::string(py::reinterpret_borrow<py::str>(value));
  } catch (...) {  // a str that is no valid UTF-8, such as a lone surrogate
    return err(PyError::from_current_exception().text());
  }
}

}  // namespace velm::py_bridge
