#include "velm/python_calls.hpp"

namespace velm::py_bridge {

CallbackLock::~CallbackLock() {
  PyThreadState* const current = _PyThreadState_UncheckedGet();
  if (!current || current != PyGILState_GetThisThreadState()) (void)gil_.release();
}

SharedPyRef share_with_tasks(PyRef object) {
  register_exit_handlers_once();
  return std::make_shared<const PyRef>(std::move(object));
}

PyRef PyCall::operator()() const {
  // The slot before the arguments lets a bound method's call put its self there.
  std::array<PyObject*, kMaxArgs + 1> slots{};
  for (std::size_t i = 0; i < count_; ++i) slots[i + 1] = args_[i].get();
  PyObject* result =
      PyObject_Vectorcall(function_.get(), slots.data() + 1, count_ | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!result) throw py::error_already_set();
  return PyRef::steal(py::reinterpret_steal<py::object>(result));
}

PyRef awaited(PyRef result) {
  // None, the usual result of a plain callback, is told apart without an attribute lookup.
  if (result.get() == Py_None || !PyObject_HasAttrString(result.get(), "__await__")) return result;
  const PyCall run(py::module_::import("asyncio").attr("run"), std::move(result));
  return run();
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
