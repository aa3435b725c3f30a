// Runs Python test code in the embedded interpreter, with the bridge's test hooks importable
// as `bridge_hooks`.
#pragma once

#include <string>

#include <pybind11/embed.h>

#include <gtest/gtest.h>

namespace velm::testing {

namespace py = pybind11;

// Executes the code in a fresh namespace and returns that namespace.
inline py::dict run_python(const std::string& code) {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(code, scope);
  return scope;
}

}  // namespace velm::testing

namespace velm::testing {

struct PythonCase {
  const char* name;
  const char* code;  // runs with `asyncio`, `threading` and `bridge_hooks` imported
};

// Runs each case; a failing assert or exception in it fails the test with Python's text.
inline void expect_python_cases(const PythonCase* begin, const PythonCase* end) {
  for (const PythonCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    try {
      run_python(std::string("import asyncio, threading, bridge_hooks\n") + c->code);
    } catch (const py::error_already_set& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace velm::testing
