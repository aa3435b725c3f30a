#include "velm/serving_handlers.hpp"

#include <memory>
#include <string>

#include "common/record.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_stream_sender.hpp"
#include "velm/python_calls.hpp"
#include "velm/python_entry.hpp"

namespace velm::py_bridge {
namespace {

using bus::ZenohError;
using Reply = Result<std::string, ZenohError>;
using SharedHandler = std::shared_ptr<const PyRef>;

const ZenohError kShuttingDown = ZenohError::query("the interpreter is shutting down");

PyRef reference_to(const SharedHandler& handler) {
  Gil gil;
  return handler->clone();
}

// Calls are made before their co_await: GCC 12 may destroy arguments by value there twice.
asio::awaitable<Reply> text_reply(SharedHandler handler, std::string request) {
  const PythonEntry entry;
  if (!entry.allowed()) co_return err(kShuttingDown);
  auto calling = invoke_python_string_handler(reference_to(handler), std::move(request));
  auto outcome = co_await std::move(calling);
  if (!outcome) co_return err(ZenohError::query(std::move(outcome).error()));
  co_return std::move(*outcome);
}

asio::awaitable<Reply> echo_reply(std::string request) { co_return request; }

// The parsed request as a Python value, or the rendered failure.
Result<PyRef, std::string> json_argument(const std::string& request) {
  auto parsed = record::read_text<Json>(request);
  if (!parsed) return err(to_py_runtime_error(parsed.error()).text());
  try {
    return PyRef::steal(json_to_py(*parsed));
  } catch (...) {
    return err(PyError::from_current_exception().text());
  }
}

Result<std::string, std::string> json_text(const PyRef& value) {
  try {
    return record::write_text(py_to_json(value.object()));
  } catch (...) {
    return err(PyError::from_current_exception().text());
  }
}

asio::awaitable<Reply> json_reply(SharedHandler handler, std::string request) {
  const PythonEntry entry;
  if (!entry.allowed()) co_return err(kShuttingDown);
  Result<PyRef, std::string> argument = err(std::string());
  PyRef callable;
  {
    Gil gil;
    argument = json_argument(request);
    callable = handler->clone();
  }
  if (!argument) co_return err(ZenohError::query(std::move(argument).error()));
  auto calling = invoke_python_handler_to_pyany(std::move(callable), std::move(*argument));
  auto outcome = co_await std::move(calling);
  if (!outcome) co_return err(ZenohError::query(std::move(outcome).error()));
  Gil gil;
  auto written = json_text(*outcome);
  *outcome = PyRef();  // released while the lock is held
  if (!written) co_return err(ZenohError::query(std::move(written).error()));
  co_return std::move(*written);
}

// On a blocking-pool thread: send() may wait there for room in the library's queue.
void run_stream_handler(const PyRef& handler, const std::string& request, const bus::ReplySender& sender) {
  const PythonEntry entry;
  if (!entry.allowed()) return;
  std::optional<std::string> failure;
  {
    Gil gil;
    try {
      py::object result = handler.object()(py::str(request), new_stream_sender(sender));
      if (PyObject_HasAttrString(result.ptr(), "__await__")) py::module_::import("asyncio").attr("run")(result);
    } catch (...) {  // a forced unwind passes through: PyError rethrows it
      failure = PyError::from_current_exception().text();
    }
  }
  if (failure) (void)sender.send_blocking(bus::StreamFailure{std::move(*failure)});
}

// Made in a binding call, with the interpreter lock held.
SharedHandler share(PyRef handler) {
  register_exit_wait_once();
  return std::make_shared<const PyRef>(std::move(handler));
}

}  // namespace

bus::QueryHandler python_text_handler(PyRef handler) {
  return [shared = share(std::move(handler))](std::string request) { return text_reply(shared, std::move(request)); };
}

bus::QueryHandler echo_handler() { return &echo_reply; }

bus::QueryHandler handler_of_create(py::handle handler) {
  return handler.is_none() ? echo_handler() : python_text_handler(PyRef::borrow(handler));
}

bus::QueryHandler python_json_handler(PyRef handler) {
  return [shared = share(std::move(handler))](std::string request) { return json_reply(shared, std::move(request)); };
}

bus::StreamHandler python_stream_handler(PyRef handler) {
  return [shared = share(std::move(handler))](std::string request, bus::ReplySender sender) {
    run_stream_handler(*shared, request, sender);
  };
}

void install(bus::QueryableWrapper& wrapper, ServingHandler handler) {
  if (auto* plain = std::get_if<bus::QueryHandler>(&handler)) wrapper.set_handler(std::move(*plain));
  else wrapper.set_stream_handler(std::get<bus::StreamHandler>(std::move(handler)));
}

}  // namespace velm::py_bridge
