#include "velm/python_calls.hpp"

#include "common/runtime.hpp"

namespace velm::py_bridge {

asio::awaitable<PyOutcome> await_python_coroutine(PyRef coroutine) {
  auto job = [coroutine = std::move(coroutine)]() -> PyOutcome {
    Gil gil;
    try {
      py::object result = py::module_::import("asyncio").attr("run")(coroutine.object());
      return PyRef::steal(std::move(result));
    } catch (...) {
      return err(PyError::from_current_exception());
    }
  };
  BlockingOutcome<PyOutcome> outcome = co_await run_blocking(std::move(job));
  if (!outcome) {
    Gil gil;
    co_return err(PyError::lazy(PyExc_RuntimeError, outcome.error()));
  }
  co_return std::move(*outcome);
}

std::optional<PyOutcome> take_call_result(PyObject* called, PyRef& awaitable) {
  if (!called) return PyOutcome(err(PyError::fetch()));
  auto result = py::reinterpret_steal<py::object>(called);
  if (!PyObject_HasAttrString(result.ptr(), "__await__")) return PyOutcome(PyRef::steal(std::move(result)));
  awaitable = PyRef::steal(std::move(result));
  return std::nullopt;
}

asio::awaitable<PyOutcome> call_python_callback_maybe_async(PyRef callable, PyRef argument) {
  PyRef awaitable;
  {
    Gil gil;
    if (auto done = take_call_result(PyObject_CallOneArg(callable.get(), argument.get()), awaitable)) {
      co_return std::move(*done);
    }
  }
  co_return co_await await_python_coroutine(std::move(awaitable));
}

asio::awaitable<Result<PyRef, std::string>> invoke_python_handler_to_pyany(PyRef handler, PyRef argument) {
  PyOutcome outcome = co_await call_python_callback_maybe_async(std::move(handler), std::move(argument));
  if (outcome) co_return std::move(*outcome);
  Gil gil;
  co_return err(outcome.error().text());
}

asio::awaitable<Result<std::string, std::string>> invoke_python_string_handler(PyRef handler, std::string payload) {
  PyRef argument;
  {
    Gil gil;
    argument = PyRef::steal(py::str(payload));
  }
  auto outcome = co_await invoke_python_handler_to_pyany(std::move(handler), std::move(argument));
  if (!outcome) co_return err(std::move(outcome).error());
  Gil gil;
  PyObject* value = outcome->get();
  if (PyUnicode_Check(value)) co_return std::string(py::reinterpret_borrow<py::str>(value));
  const std::string type_name = Py_TYPE(value)->tp_name;
  co_return err("Query error: TypeError: '" + type_name + "' object cannot be converted to 'str'");
}

}  // namespace velm::py_bridge
