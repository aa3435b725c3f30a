// Requests of Query and Caller: the get goes out in the call itself, without the interpreter
// lock (it waits for nothing but the library's transmission queue), and a single-reply
// request's future is settled from the library's thread that finalises the get, with no
// runtime task in between.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "bus/query.hpp"

namespace velm::py_bridge {

// Resolves with the first good reply as a str.
pybind11::object request_text(const bus::Query& query, std::string payload,
                              std::optional<std::chrono::milliseconds> timeout);

// Resolves with a QueryStreamIterator over the replies.
pybind11::object request_stream(const bus::Query& query, std::string payload);

}  // namespace velm::py_bridge
