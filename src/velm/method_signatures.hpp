// Methods that show their real parameters to inspect.signature and help().
#pragma once

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

namespace py = pybind11;

// A pybind11 function reports the record behind it as its __self__, so inspect takes it for
// bound and drops the `$self` or `$cls` of its text signature, and drops one parameter more
// when the method is bound to an instance or a class. This replaces each method and class
// method of cls whose text signature starts with `$self` or `$cls` by a method descriptor
// that forwards its calls and has no __self__ of its own, as CPython's methods do; a
// constructor without a text signature of its own takes the class's. Methods already
// replaced are left as they are.
void expose_method_signatures(py::handle cls);

}  // namespace velm::py_bridge
