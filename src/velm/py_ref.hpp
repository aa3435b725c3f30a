// An owned reference to a Python object that native tasks can hold and drop without the
// interpreter lock: a drop off the lock is queued and done the next time the lock is taken.
#pragma once

#include <Python.h>

#include <utility>

#include <pybind11/pybind11.h>

namespace velm::py_bridge {

namespace py = pybind11;

class PyRef {
 public:
  PyRef() = default;
  // Takes a new reference to the object; the caller holds the lock.
  static PyRef borrow(py::handle h) {
    Py_XINCREF(h.ptr());
    return PyRef(h.ptr());
  }
  static PyRef steal(py::object o) { return PyRef(o.release().ptr()); }

  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      release(std::exchange(ptr_, std::exchange(other.ptr_, nullptr)));
    }
    return *this;
  }
  ~PyRef() { release(ptr_); }

  // A new strong reference for Python code; the caller holds the lock.
  py::object object() const { return py::reinterpret_borrow<py::object>(ptr_); }
  PyRef clone() const { return borrow(ptr_); }  // caller holds the lock
  PyObject* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  explicit PyRef(PyObject* p) : ptr_(p) {}
  static void release(PyObject* p);

  PyObject* ptr_ = nullptr;
};

// Drops the references queued by threads that did not hold the lock. Needs the lock.
void drain_deferred_releases();

// Takes the interpreter lock for a native thread and settles deferred drops first. A native
// thread's Python state is made on its first take and kept until the thread ends: making and
// freeing it on every take maps and unmaps its frame stack each time.
class Gil {
 public:
  Gil();

 private:
  const bool first_take_ = PyGILState_GetThisThreadState() == nullptr;  // read before acquire_
  py::gil_scoped_acquire acquire_;
};

// False once the interpreter is shutting down: native threads must not take the lock then.
bool python_alive();

}  // namespace velm::py_bridge
