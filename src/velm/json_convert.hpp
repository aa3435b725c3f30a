// Free-form data crosses the Python boundary as JSON values. Both functions need the lock
// and throw pybind11's error_already_set on failure, with the Python error set as raised.
#pragma once

#include <pybind11/pybind11.h>

#include "common/json.hpp"

namespace velm::py_bridge {

namespace py = pybind11;

Json py_to_json(py::handle value);
py::object json_to_py(const Json& value);

}  // namespace velm::py_bridge
