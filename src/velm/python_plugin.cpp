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
std::optional<W> read_answer(const Exchange<W, PyW>& exchange, py::handle answer) {
  try {
    if (!py::isinstance(answer, exchange.wrapper_class())) return std::nullopt;
    return exchange.from_py(answer.cast<const PyW&>());
  } catch (...) {
    (void)PyError::from_current_exception();
    return std::nullopt;
  }
}

template <class W, class PyW>
asio::awaitable<std::optional<W>> call_plugin_callback(const PyRef& callable, W value, Exchange<W, PyW> exchange) {
  if (!callable) co_return std::nullopt;
  PyRef function;
  PyRef arguments;
  {
    Gil gil;
    try {
      arguments = PyRef::steal(py::make_tuple(exchange.to_py(value)));
      function = callable.clone();
    } catch (...) {
      (void)PyError::from_current_exception();
      co_return std::nullopt;
    }
  }
  PyOutcome answer = co_await call_python_maybe_async(std::move(function), std::move(arguments));
  Gil gil;
  if (!answer) co_return std::nullopt;
  co_return read_answer(exchange, answer->object());
}

}  // namespace

asio::awaitable<std::optional<agent::LlmRequestWrapper>> PythonPlugin::on_llm_request(agent::LlmRequestWrapper request) {
  return call_plugin_callback(callbacks_.on_llm_request, std::move(request), kRequest);
}

asio::awaitable<std::optional<agent::LlmResponseWrapper>> PythonPlugin::on_llm_response(
    agent::LlmResponseWrapper response) {
  return call_plugin_callback(callbacks_.on_llm_response, std::move(response), kResponse);
}

asio::awaitable<std::optional<agent::ToolCallWrapper>> PythonPlugin::on_tool_call(agent::ToolCallWrapper call) {
  return call_plugin_callback(callbacks_.on_tool_call, std::move(call), kToolCall);
}

asio::awaitable<std::optional<agent::ToolResultWrapper>> PythonPlugin::on_tool_result(agent::ToolResultWrapper result) {
  return call_plugin_callback(callbacks_.on_tool_result, std::move(result), kToolResult);
}

}  // namespace velm::py_bridge
