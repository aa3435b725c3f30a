/*
 * Adds names to a module through __all__ and makes detached module objects as scopes for new
 * classes.
 */
#include "velm/registration.hpp"

namespace velm::py_bridge {

void add_to_module(py::module_& module, const char* name, py::handle object) {
  if (!py::hasattr(module, "__all__")) module.attr("__all__") = py::list();
  py::object all = module.attr("__all__");
  if (!py::isinstance<py::list>(all)) throw py::type_error("__all__ must be a list");
  all.cast<py::list>().append(name);
  module.attr(name) = object;
}

py::module_ class_scope(const char* module_name) {
  // Takes over the new reference PyModule_New returns.
  return py::reinterpret_steal<py::module_>(PyModule_New(module_name));
}

}  // namespace velm::py_bridge
