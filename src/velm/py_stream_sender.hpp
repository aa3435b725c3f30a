#pragma once

#include <pybind11/pybind11.h>

#include "bus/reply_channel.hpp"

namespace velm::py_bridge {

// The Python class StreamSender, created on first use.
pybind11::handle stream_sender_class();

// A new StreamSender holding a copy of the query's reply sender (the lock is held).
pybind11::object new_stream_sender(const bus::ReplySender& sender);

}  // namespace velm::py_bridge
