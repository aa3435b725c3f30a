// Runs of the Python Agent: the task value as message content, blocking runs and streamed runs.
#pragma once

#include <pybind11/pybind11.h>

#include "react/content.hpp"
#include "velm/py_agent.hpp"

namespace velm::py_bridge {

// A str stays text; a list of content parts (dicts in their JSON form) or one such dict becomes
// parts, skipping elements that are no part; anything else becomes its compact JSON text.
// Raises what py_to_json raises for a value without a JSON form.
react::Content py_value_to_content(pybind11::handle value);

// react and run_simple: an awaitable of the final answer, run on a copy of the agent.
pybind11::object run_task(const PyAgent& self, pybind11::handle task);

// stream: an awaitable of a StreamIterator over the run's items.
pybind11::object stream_task(const PyAgent& self, pybind11::handle task);

}  // namespace velm::py_bridge
