/*
 * Converts Python values to JSON values and back, recursively, with the lock held. convert_to_json
 * accepts None, bool, int, float, str, dict, list and tuple, and raises ValueError for any other
 * type. PyBuilder walks a JSON value the other way and shares one str object per distinct object
 * key. Every failure sets a Python error and throws error_already_set. Containers enter Python's
 * recursion check, so deep nesting raises RecursionError.
 */
#include "velm/json_convert.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velm::py_bridge {
namespace {

// Only call this with a Python error already set; error_already_set takes that error over.
[[noreturn]] void throw_pending() { throw py::error_already_set(); }

// Deeply nested input must end in RecursionError, not in a blown native stack.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) {
    if (Py_EnterRecursiveCall(where) != 0) throw_pending();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
};

std::string utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) throw_pending();
  return std::string(data, static_cast<std::size_t>(size));
}

Json convert_to_json(PyObject* obj);

// Whole numbers travel as 64-bit integers: signed below zero, unsigned from zero up.
Json int_to_json(PyObject* value) {
  int overflow = 0;
  // When the value does not fit a long long, overflow is set to +1 or -1 and the result is -1 with
  // no error pending. So -1 together with a pending error is a real failure; for example 2**63
  // gives overflow 1 with no error.
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (small == -1 && PyErr_Occurred()) throw_pending();
  if (overflow == 0) {
    if (small >= 0) return static_cast<std::uint64_t>(small);
    return static_cast<std::int64_t>(small);
  }
  // Only positive overflow can still fit: 2**63 to 2**64-1 come back as unsigned long long. For
  // 2**64 the OverflowError is cleared, so the message below, which names the full range, replaces
  // it. Negative overflow goes straight to that message.
  if (overflow > 0) {
    const unsigned long long large = PyLong_AsUnsignedLongLong(value);
    if (!(large == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return static_cast<std::uint64_t>(large);
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw_pending();
    PyErr_Clear();
  }
  PyErr_SetString(PyExc_OverflowError,
                  "int is outside the 64-bit range -9223372036854775808..18446744073709551615 of JSON whole numbers");
  throw_pending();
}

Json dict_to_json(PyObject* dict) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // Only str and its subclasses pass; {1: 2} raises TypeError naming 'int'.
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "dict keys must be str for JSON conversion, not '%s'", Py_TYPE(key)->tp_name);
      throw_pending();
    }
    members.emplace(utf8_of(key), convert_to_json(value));
  }
  return out;
}

Json list_to_json(PyObject* list) {
  Json out = Json::array();
  auto& elements = out.get_ref<Json::array_t&>();
  // The list is read directly by index; the loop below also checks the current size, so it never
  // reads past the end.
  const Py_ssize_t initial = PyList_GET_SIZE(list);
  elements.reserve(static_cast<std::size_t>(initial));
  // Stop at the shorter of the initial and the current length: nothing runs Python code here,
  // but a subclass could still have been resized before the call.
  for (Py_ssize_t i = 0; i < initial && i < PyList_GET_SIZE(list); ++i) {
    elements.push_back(convert_to_json(PyList_GET_ITEM(list, i)));
  }
  return out;
}

Json tuple_to_json(PyObject* tuple) {
  Json out = Json::array();
  auto& elements = out.get_ref<Json::array_t&>();
  const Py_ssize_t size = PyTuple_GET_SIZE(tuple);
  elements.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) elements.push_back(convert_to_json(PyTuple_GET_ITEM(tuple, i)));
  return out;
}

Json convert_to_json(PyObject* obj) {
  if (obj == Py_None) return nullptr;
  // The exact bool check must come before the int check, since bool is a subclass of int;
  // otherwise True would turn into the whole number 1.
  if (Py_IS_TYPE(obj, &PyBool_Type)) return obj == Py_True;
  if (PyLong_Check(obj)) return int_to_json(obj);
  if (PyFloat_Check(obj)) {
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) throw_pending();
    // NaN and the infinities have no JSON form, so float('inf') raises ValueError.
    if (!std::isfinite(v)) throw py::value_error("Float must be a finite number for JSON conversion");
    return v;
  }
  if (PyUnicode_Check(obj)) return utf8_of(obj);
  // The guard is taken only past the scalar cases, so None, bool, int, float and str never count
  // toward the depth limit.
  RecursionGuard guard(" while converting a Python value to JSON");
  if (PyDict_Check(obj)) return dict_to_json(obj);
  if (PyList_Check(obj)) return list_to_json(obj);
  if (PyTuple_Check(obj)) return tuple_to_json(obj);
  // The message names the type's __name__, for example 'set' for {1}.
  py::object name = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(obj))).attr("__name__");
  throw py::value_error("Unsupported Python value for JSON conversion: '" + std::string(py::str(name)) + "'");
}

// Wraps C API calls that return a new reference; null means the call failed and a Python error is
// set.
PyObject* new_ref_or_throw(PyObject* obj) {
  if (!obj) throw_pending();
  return obj;
}

// Builds Python objects from one JSON value. Object keys repeat a lot (arrays of records), so
// each distinct key text becomes one shared str, as json.loads does.
class PyBuilder {
 public:
  // Each cached key holds one reference of its own, released here after the whole build; the dicts
  // that used a key hold their own references to it.
  ~PyBuilder() {
    for (auto& [text, key] : keys_) Py_DECREF(key);
  }

  PyObject* build(const Json& value) {
    switch (value.type()) {
      // The Py_RETURN macros return new references to the singletons, matching the new references
      // that every other case returns.
      case Json::value_t::null: Py_RETURN_NONE;
      case Json::value_t::boolean:
        if (value.get<bool>()) Py_RETURN_TRUE;
        Py_RETURN_FALSE;
      case Json::value_t::number_unsigned:
        return new_ref_or_throw(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
      case Json::value_t::number_integer:
        return new_ref_or_throw(PyLong_FromLongLong(value.get<std::int64_t>()));
      case Json::value_t::number_float: return new_ref_or_throw(PyFloat_FromDouble(value.get<double>()));
      case Json::value_t::string: return decode(value.get_ref<const Json::string_t&>());
      case Json::value_t::array: return build_list(value.get_ref<const Json::array_t&>());
      case Json::value_t::object: return build_dict(value.get_ref<const Json::object_t&>());
      case Json::value_t::binary:
      case Json::value_t::discarded: break;
    }
    // Binary and discarded values end here as ValueError.
    throw py::value_error("JSON value has no Python form");
  }

 private:
  static PyObject* decode(const std::string& s) {
    return new_ref_or_throw(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
  }

  PyObject* build_list(const Json::array_t& elements) {
    RecursionGuard guard(" while converting JSON to a Python value");
    // The list starts with empty slots, and PyList_SET_ITEM steals each built element. If build
    // throws partway through, the list is released with its later slots still empty.
    py::list out(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), build(elements[i]));
    }
    return out.release().ptr();
  }

  PyObject* build_dict(const Json::object_t& members) {
    RecursionGuard guard(" while converting JSON to a Python value");
    py::dict out;
    for (const auto& [key, member] : members) {
      // Each value is wrapped in a py::object so it is released if the insertion fails;
      // PyDict_SetItem adds its own references to the key and the value.
      auto converted = py::reinterpret_steal<py::object>(build(member));
      if (PyDict_SetItem(out.ptr(), shared_key(key), converted.ptr()) != 0) throw_pending();
    }
    return out.release().ptr();
  }

  // Borrowed: the builder keeps the reference until it is done.
  PyObject* shared_key(const std::string& text) {
    // A failed decode erases the new empty entry, so the destructor never releases a null pointer.
    auto [it, inserted] = keys_.try_emplace(text, nullptr);
    if (inserted) {
      it->second = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
      if (!it->second) {
        keys_.erase(it);
        throw_pending();
      }
    }
    return it->second;
  }

  // The views point into the key strings of the JSON value being built, so that value must outlive
  // the builder, as it does in json_to_py.
  std::unordered_map<std::string_view, PyObject*> keys_;
};

}  // namespace

Json py_to_json(py::handle value) { return convert_to_json(value.ptr()); }

// The builder lives for this one call, so keys are shared within one converted value but not
// across calls.
py::object json_to_py(const Json& value) { return py::reinterpret_steal<py::object>(PyBuilder().build(value)); }

}  // namespace velm::py_bridge
