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
  if (!py::isinstance(answer, exchange.wrapper_class())) return std::nullopt;
  return exchange.from_py(answer.cast<const PyW&>());
}

// With the lock held: hands the value's wrapper to the callable; the answer, or nothing yet
// with `awaitable` set when the callable gave a coroutine.
template <class W, class PyW>
std::optional<std::optional<W>> call_now(const PyRef& callable, const W& value, const Exchange<W, PyW>& exchange,
                                         PyRef& awaitable) {
  try {
    py::object wrapper = exchange.to_py(value);
    auto done = take_call_result(PyObject_CallOneArg(callable.get(), wrapper.ptr()), awaitable);
    if (!done) return std::nullopt;
    if (!*done) return std::optional<W>();
    return read_answer(exchange, (*done)->get());
  } catch (...) {
    (void)PyError::from_current_exception();
    return std::optional<W>();
  }
}

template <class W, class PyW>
asio::awaitable<std::optional<W>> call_plugin_callback(const PyRef& callable, W value, Exchange<W, PyW> exchange) {
  if (!callable) co_return std::nullopt;
  PyRef awaitable;
  {
    Gil gil;
    if (auto answered = call_now(callable, value, exchange, awaitable)) co_return std::move(*answered);
  }
  PyOutcome answer = co_await await_python_coroutine(std::move(awaitable));
  Gil gil;
  if (!answer) co_return std::nullopt;
  try {
    co_return read_answer(exchange, answer->get());
  } catch (...) {
    (void)PyError::from_current_exception();
    co_return std::nullopt;
  }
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
