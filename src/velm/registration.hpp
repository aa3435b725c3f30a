// How classes and functions reach the module: each class is created once per process, and
// every addition lands in __all__ before it becomes an attribute.
#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

namespace py = pybind11;

// Appends name to the module's __all__ (made on first use; must be a list), then sets it.
void add_to_module(py::module_& module, const char* name, py::handle object);

// A scratch scope that names the module a new class reports as its __module__; classes made
// in it are not attributes of anything until they are added to a module.
py::module_ class_scope(const char* module_name);

// Signatures are given as CPython text signatures ("name(args)\n--\n\n") in the docstrings.
// Keep one alive while defining a class or function.
class TextSignatures {
 public:
  TextSignatures() { options_.disable_function_signatures(); }

 private:
  py::options options_;
};

}  // namespace velm::py_bridge
