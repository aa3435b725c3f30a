// The handlers that stand between the Python functions of Queryable and Callable and the
// serving loop: each turns a request text into a reply text or an error, or, for streaming,
// feeds the query's replies through a StreamSender. The Python ones run on the blocking-pool
// thread that took the query, which then replies.
#pragma once

#include <variant>

#include "bus/queryable.hpp"
#include "velm/py_ref.hpp"

namespace velm::py_bridge {

// handler(request) must give a str; a returned awaitable is awaited.
bus::BlockingQueryHandler python_text_handler(PyRef handler);
// Answers each request with its own text; no Python runs.
bus::QueryHandler echo_handler();
// handler(parsed request) gives a value written back as compact JSON; an awaitable is awaited.
bus::BlockingQueryHandler python_json_handler(PyRef handler);
// handler(request, sender) pushes replies while it runs; an awaitable is awaited. An
// exception ends the replies with "Stream handler error: {rendered exception}".
bus::StreamHandler python_stream_handler(PyRef handler);

using ServingHandler = std::variant<bus::QueryHandler, bus::BlockingQueryHandler, bus::StreamHandler>;

// What create installs: the text handler around a Python handler, the echo handler for None.
ServingHandler handler_of_create(pybind11::handle handler);

// Puts the handler into the slot of its kind.
void install(bus::QueryableWrapper& wrapper, ServingHandler handler);

}  // namespace velm::py_bridge
