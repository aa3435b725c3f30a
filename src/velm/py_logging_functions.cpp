/*
 * Adds two module-level functions around the tracing library: init_tracing, which takes no
 * arguments, and log_test_message, which checks that its argument is a str before forwarding it.
 */
#include "velm/py_logging_functions.hpp"

#include "logging/tracing.hpp"
#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {

void add_logging_functions(py::module_& module) {
  const TextSignatures signatures;
  add_to_module(module, "init_tracing",
                py::cpp_function([] { log::init_tracing(); }, py::name("init_tracing"), py::scope(module),
                                 "init_tracing()\n--\n\n"));
  add_to_module(module, "log_test_message",
                py::cpp_function([](py::handle message) { log::log_test_message(require_str(message, "message")); },
                                 py::name("log_test_message"), py::scope(module), py::arg("message"),
                                 "log_test_message(message)\n--\n\n"));
}

}  // namespace velm::py_bridge
