/*
 * Turns each plugin event into a call of its Python callable, which gets a fresh wrapper of the
 * value and may hand back a changed one. An Exchange constant per event bundles the wrapper class
 * and both conversions, so one template, call_plugin_callback, serves all four events: skip an
 * empty callable, convert and call through call_python, then read the answer with the lock held.
 * The callables live in one shared Callbacks object, and callback() hands out pointers into it.
 * Any failure or unrecognised answer comes back as nullopt, meaning no change.
 */
#include "velm/python_plugin.hpp"

#include "velm/py_llm_request_wrapper.hpp"
#include "velm/py_llm_response_wrapper.hpp"
#include "velm/py_tool_call_wrapper.hpp"
#include "velm/py_tool_result_wrapper.hpp"
#include "velm/python_calls.hpp"

namespace velm::py_bridge {
namespace {

// How one event's value travels: its wrapper class, and the conversions both ways.
template <class W, class PyW>
struct Exchange {
  py::object (*to_py)(const W&);
  W (*from_py)(const PyW&);
  py::handle (*wrapper_class)();
};

constexpr Exchange<agent::LlmRequestWrapper, PyLlmRequestWrapper> kRequest{&llm_request_to_py, &llm_request_from_py,
                                                                          &llm_request_wrapper_class};
constexpr Exchange<agent::LlmResponseWrapper, PyLlmResponseWrapper> kResponse{
    &llm_response_to_py, &llm_response_from_py, &llm_response_wrapper_class};
constexpr Exchange<agent::ToolCallWrapper, PyToolCallWrapper> kToolCall{&tool_call_to_py, &tool_call_from_py,
                                                                       &tool_call_wrapper_class};
constexpr Exchange<agent::ToolResultWrapper, PyToolResultWrapper> kToolResult{&tool_result_to_py, &tool_result_from_py,
                                                                             &tool_result_wrapper_class};

// The callable's answer, read while the lock is held: a wrapper of the event's class, or nothing.
template <class W, class PyW>
std::optional<W> read_answer(const Exchange<W, PyW>& exchange, PyOutcome answer) {
  if (!answer) return std::nullopt;
  try {
    py::object value = answer->object();
    // Only an instance of the event's own wrapper class counts; any other value, None included,
    // leaves the event unchanged.
    if (!py::isinstance(value, exchange.wrapper_class())) return std::nullopt;
    return exchange.from_py(value.cast<const PyW&>());
  } catch (...) {
    (void)PyError::from_current_exception();
    return std::nullopt;
  }
}

// Hands a fresh wrapper of the value to the callable.
template <class W, class PyW>
asio::awaitable<std::optional<W>> call_plugin_callback(std::shared_ptr<const PyRef> callable, W value,
                                                       Exchange<W, PyW> exchange) {
  // An empty reference marks an event the plugin does not handle, and no Python is entered.
  if (!*callable) co_return std::nullopt;
  // The callable and a copy of the value are captured by value, so the call owns everything it
  // needs wherever call_python runs it.
  auto call = [callable, value = std::move(value), exchange] {
    return PyCall(callable->object(), exchange.to_py(value));
  };
  auto read = [exchange](PyOutcome answer) { return read_answer(exchange, std::move(answer)); };
  auto calling = call_python(std::move(call), std::move(read));
  Result<std::optional<W>, std::string> answered = co_await std::move(calling);
  // An error from call_python itself also counts as no change.
  co_return answered ? std::move(*answered) : std::nullopt;
}

}  // namespace

PythonPlugin::PythonPlugin(std::string name, Callbacks callbacks)
    : name_(std::move(name)), callbacks_(std::make_shared<const Callbacks>(std::move(callbacks))) {}

std::shared_ptr<const PyRef> PythonPlugin::callback(PyRef Callbacks::*event) const {
  // The aliasing constructor points at one member while sharing ownership of the whole Callbacks,
  // so a call still running keeps every callable alive.
  return std::shared_ptr<const PyRef>(callbacks_, &(callbacks_.get()->*event));
}

asio::awaitable<std::optional<agent::LlmRequestWrapper>> PythonPlugin::on_llm_request(agent::LlmRequestWrapper request) {
  return call_plugin_callback(callback(&Callbacks::on_llm_request), std::move(request), kRequest);
}

asio::awaitable<std::optional<agent::LlmResponseWrapper>> PythonPlugin::on_llm_response(
    agent::LlmResponseWrapper response) {
  return call_plugin_callback(callback(&Callbacks::on_llm_response), std::move(response), kResponse);
}

asio::awaitable<std::optional<agent::ToolCallWrapper>> PythonPlugin::on_tool_call(agent::ToolCallWrapper call) {
  return call_plugin_callback(callback(&Callbacks::on_tool_call), std::move(call), kToolCall);
}

asio::awaitable<std::optional<agent::ToolResultWrapper>> PythonPlugin::on_tool_result(agent::ToolResultWrapper result) {
  return call_plugin_callback(callback(&Callbacks::on_tool_result), std::move(result), kToolResult);
}

}  // namespace velm::py_bridge
