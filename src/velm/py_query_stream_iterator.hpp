#pragma once

#include <pybind11/pybind11.h>

#include "bus/reply_stream.hpp"

namespace velm::py_bridge {

// The Python class QueryStreamIterator, created on first use.
pybind11::handle query_stream_iterator_class();

// A new iterator over the stream (the lock is held).
pybind11::object new_query_stream_iterator(bus::ReplyStream stream);

}  // namespace velm::py_bridge
