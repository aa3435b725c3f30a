// The two module entries of the library. Both use multi-phase initialisation with a single
// execution slot, so importing runs registration only: no thread, no file, no log line.
#include <Python.h>

#include <pybind11/pybind11.h>

#include "velm/py_bus.hpp"
#include "velm/py_bus_config.hpp"
#include "velm/py_callable.hpp"
#include "velm/py_caller.hpp"
#include "velm/py_config_loader.hpp"
#include "velm/py_logging_functions.hpp"
#include "velm/py_publisher.hpp"
#include "velm/py_query.hpp"
#include "velm/py_query_stream_iterator.hpp"
#include "velm/py_queryable.hpp"
#include "velm/py_stream_sender.hpp"
#include "velm/py_subscriber.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

struct ClassEntry {
  const char* name;
  py::handle (*type)();  // creates the class on first use, then returns the same type
};

// Registration order is part of the module's interface (__all__ lists it).
const ClassEntry kClasses[] = {
    {"ConfigLoader", &config_loader_class},
    {"BusConfig", &bus_config_class},
    {"Bus", &bus_class},
    {"Publisher", &publisher_class},
    {"Subscriber", &subscriber_class},
    {"Query", &query_class},
    {"Queryable", &queryable_class},
    {"QueryStreamIterator", &query_stream_iterator_class},
    {"StreamSender", &stream_sender_class},
    {"Caller", &caller_class},
    {"Callable", &callable_class},
};

template <void (*Fill)(py::module_&)>
int exec_module(PyObject* raw) {
  try {
    auto module = py::reinterpret_borrow<py::module_>(raw);
    Fill(module);
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (...) {
    py::detail::try_translate_exceptions();
  }
  return -1;
}

void fill_velm_native(py::module_& module) {
  for (const auto& entry : kClasses) add_to_module(module, entry.name, entry.type());
  add_logging_functions(module);
}

void fill_py_logging(py::module_& module) { add_logging_functions(module); }

template <void (*Fill)(py::module_&)>
PyObject* module_definition(const char* name) {
  static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module<Fill>)}, {0, nullptr}};
  static PyModuleDef definition = {PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};
  return PyModuleDef_Init(&definition);
}

}  // namespace
}  // namespace velm::py_bridge

PyMODINIT_FUNC PyInit_velm_native() {
  return velm::py_bridge::module_definition<&velm::py_bridge::fill_velm_native>("velm_native");
}

PyMODINIT_FUNC PyInit_py_logging() {
  return velm::py_bridge::module_definition<&velm::py_bridge::fill_py_logging>("py_logging");
}
