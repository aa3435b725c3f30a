/*
 * Defines a heap type whose instances wrap a pybind11 function, its class and a text signature,
 * and pass each call on to the function by vectorcall. The type has __get__ but no __self__, so
 * inspect treats it like a plain function: through an instance it binds with PyMethod_New, and the
 * leading $self or $cls is dropped once. expose_method_signatures scans a class's own dict and
 * builds such a descriptor for each pybind11 method or class method whose signature names the
 * instance or class first. It wraps class methods in classmethod again, then sets all the
 * replacements on the class.
 */
#include "velm/method_signatures.hpp"

#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm::py_bridge {
namespace {

// An unbound method: a descriptor without __self__ and with a text signature, bound on
// access as a Python function is, so inspect reads `$self` as the instance and `$cls` as the
// class, and strips it once.
struct ForwardingMethod {
  PyObject_HEAD
  PyObject* function;  // the pybind11 function, called with the instance or class first
  PyObject* owner;     // the class that defines it
  PyObject* text_signature;
  vectorcallfunc vectorcall;
  PyObject* weak_references;  // weakref.WeakMethod refers to the function of a bound method
};

ForwardingMethod* as_method(PyObject* self) { return reinterpret_cast<ForwardingMethod*>(self); }

// The arguments pass through unchanged; when called through a bound method object, the instance is
// already the first argument.
PyObject* call_function(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  return PyObject_Vectorcall(as_method(self)->function, args, nargsf, kwnames);
}

PyObject* bind(PyObject* self, PyObject* instance, PyObject*) {
  // Access through the class gives the descriptor itself, so Cls.method(obj, ...) passes obj
  // first, just as a bound call would.
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, instance);
}

// The closure is the attribute name stored in the getset table, so __doc__ and __name__ are read
// from the wrapped function.
PyObject* function_attribute(PyObject* self, void* name) {
  return PyObject_GetAttrString(as_method(self)->function, static_cast<const char*>(name));
}

PyObject* owner(PyObject* self, void*) { return Py_NewRef(as_method(self)->owner); }

PyObject* text_signature(PyObject* self, void*) { return Py_NewRef(as_method(self)->text_signature); }

// Getters and repr are called by Python, so a Python error must come back as NULL.
PyObject* formatted(const char* format, PyObject* first, const char* first_name, PyObject* second,
                    const char* second_name) {
  // Each lookup runs only if the one before it succeeded, so the first failure's error comes back
  // with NULL; every partial result is released.
  PyObject* first_text = PyObject_GetAttrString(first, first_name);
  PyObject* second_text = first_text ? PyObject_GetAttrString(second, second_name) : nullptr;
  PyObject* text = second_text ? PyUnicode_FromFormat(format, first_text, second_text) : nullptr;
  Py_XDECREF(first_text);
  Py_XDECREF(second_text);
  return text;
}

PyObject* qualified_name(PyObject* self, void*) {
  // For example, an owner whose __qualname__ is Bus and a function named publish give Bus.publish.
  return formatted("%U.%U", as_method(self)->owner, "__qualname__", as_method(self)->function, "__name__");
}

PyObject* repr(PyObject* self) {
  return formatted("<method '%U' of '%U' objects>", as_method(self)->function, "__name__", as_method(self)->owner,
                   "__name__");
}

// Each instance holds a reference to its heap type (dropped in dealloc), so the type is visited
// too.
int visit(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_method(self)->function);
  Py_VISIT(as_method(self)->owner);
  Py_VISIT(as_method(self)->text_signature);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int clear(PyObject* self) {
  Py_CLEAR(as_method(self)->function);
  Py_CLEAR(as_method(self)->owner);
  Py_CLEAR(as_method(self)->text_signature);
  return 0;
}

// The object is untracked before it is taken apart, so the collector never sees it half cleared;
// weak references are cleared before the fields.
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (as_method(self)->weak_references != nullptr) PyObject_ClearWeakRefs(self);
  clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// These are non-const arrays because the getset closure is a void pointer; their addresses serve
// as the closures below.
char kDoc[] = "__doc__";
char kName[] = "__name__";

PyGetSetDef attributes[] = {
    {"__text_signature__", &text_signature, nullptr, nullptr, nullptr},
    {kDoc, &function_attribute, nullptr, nullptr, kDoc},
    {kName, &function_attribute, nullptr, nullptr, kName},
    {"__qualname__", &qualified_name, nullptr, nullptr, nullptr},
    {"__objclass__", &owner, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These two member names are how PyType_FromSpec learns the vectorcall and weak-reference offsets
// of a type built from a spec.
PyMemberDef members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(ForwardingMethod, vectorcall), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(ForwardingMethod, weak_references), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(&bind)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(&visit)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
    {Py_tp_getset, attributes},
    {Py_tp_members, members},
    {0, nullptr},
};

// Python code cannot create instances; they come only from forwarding_method.
PyType_Spec spec = {"builtins.native_method", sizeof(ForwardingMethod), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_IMMUTABLETYPE |
                        Py_TPFLAGS_DISALLOW_INSTANTIATION,
                    slots};

PyTypeObject* method_type() {
  // The type is made once and kept for the rest of the process. If making it throws, the static is
  // not initialised, so the next call tries again.
  static PyTypeObject* type = [] {
    PyObject* made = PyType_FromSpec(&spec);
    if (made == nullptr) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(made);
  }();
  return type;
}

py::object forwarding_method(py::handle function, py::handle cls, py::str text_signature) {
  // Every field is set before PyObject_GC_Track, so the collector never traverses unset pointers.
  // The text signature's reference moves into the object.
  auto* method = PyObject_GC_New(ForwardingMethod, method_type());
  if (method == nullptr) throw py::error_already_set();
  method->function = Py_NewRef(function.ptr());
  method->owner = Py_NewRef(cls.ptr());
  method->text_signature = text_signature.release().ptr();
  method->vectorcall = &call_function;
  method->weak_references = nullptr;
  PyObject_GC_Track(method);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method));
}

std::optional<std::string> text_signature_of(py::handle object) {
  py::object text = py::getattr(object, "__text_signature__", py::none());
  // A missing __text_signature__, or one that is not a str, counts as none.
  if (!py::isinstance<py::str>(text)) return std::nullopt;
  return text.cast<std::string>();
}

// For example, ($self, x) passes and (x) does not.
bool binds_first_parameter(const std::string& text) { return text.starts_with("($self") || text.starts_with("($cls"); }

// The text signature a pybind11 function should show as a method of cls: its own where it
// names the instance or class first; for a constructor without one, the class's.
std::optional<std::string> method_text_signature(py::handle name, py::handle function, py::handle cls) {
  // Anything that is not a builtin function object is left as it is; this includes descriptors
  // that were already replaced, so a second call keeps them.
  if (!PyCFunction_Check(function.ptr())) return std::nullopt;
  if (auto own = text_signature_of(function)) {
    if (binds_first_parameter(*own)) return own;
    return std::nullopt;
  }
  auto of_class = text_signature_of(cls);
  if (name.cast<std::string_view>() != "__init__" || !of_class) return std::nullopt;
  // For example, a class signature (a, b) becomes ($self, a, b), and () becomes ($self).
  return *of_class == "()" ? "($self)" : "($self, " + of_class->substr(1);
}

// The replacement of one class attribute, or None to keep it.
py::object replacement(py::handle name, py::handle attribute, py::handle cls) {
  if (PyInstanceMethod_Check(attribute.ptr())) {
    py::handle function = PyInstanceMethod_GET_FUNCTION(attribute.ptr());
    if (auto text = method_text_signature(name, function, cls)) return forwarding_method(function, cls, *text);
  } else if (Py_IS_TYPE(attribute.ptr(), &PyClassMethod_Type)) {
    py::object function = attribute.attr("__func__");
    if (PyInstanceMethod_Check(function.ptr())) function = function.attr("__func__");  // pybind11's is_method
    if (auto text = method_text_signature(name, function, cls)) {
      // The classmethod takes its own reference to the descriptor; the temporary one is released
      // at the end of the statement.
      return py::reinterpret_steal<py::object>(PyClassMethod_New(forwarding_method(function, cls, *text).ptr()));
    }
  }
  return py::none();
}

}  // namespace

void expose_method_signatures(py::handle cls) {
  // The replacements are collected first and set afterwards, because setting attributes changes
  // the type's dict, which must not change while it is being iterated.
  std::vector<std::pair<py::object, py::object>> replacements;
  for (auto [name, attribute] : py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict)) {
    if (py::object method = replacement(name, attribute, cls); !method.is_none()) {
      replacements.emplace_back(py::reinterpret_borrow<py::object>(name), std::move(method));
    }
  }
  for (auto& [name, method] : replacements) py::setattr(cls, name, method);
}

}  // namespace velm::py_bridge
