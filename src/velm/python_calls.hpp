// Calling Python from native tasks. The synchronous part of a call runs on the task's thread
// with the lock held; a coroutine it returns runs to completion under asyncio.run on a
// blocking-pool thread, so the lock is never held across an await.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "velm/py_error.hpp"

namespace velm::py_bridge {

namespace asio = boost::asio;

using PyOutcome = Result<PyRef, PyError>;

asio::awaitable<PyOutcome> await_python_coroutine(PyRef coroutine);

// With the lock held, right after a call that gave `called` (a new reference, or null with the
// Python error set): the outcome, or nothing with `awaitable` set when the result has
// __await__ and is to be run by await_python_coroutine. Lets a caller build the arguments, call
// and read a plain result in one hold of the lock.
std::optional<PyOutcome> take_call_result(PyObject* called, PyRef& awaitable);

// Calls callable(argument); awaits the result when it has __await__.
asio::awaitable<PyOutcome> call_python_callback_maybe_async(PyRef callable, PyRef argument);

// As above, with a Python error turned into its text ("TypeName: message").
asio::awaitable<Result<PyRef, std::string>> invoke_python_handler_to_pyany(PyRef handler, PyRef argument);

// Calls handler(payload) and reads the result as a str.
asio::awaitable<Result<std::string, std::string>> invoke_python_string_handler(PyRef handler, std::string payload);

}  // namespace velm::py_bridge
