// The interpreter lock let go around a native wait inside a call from Python code.
#pragma once

#include <Python.h>

namespace velm::py_bridge {

// Like py::gil_scoped_release, but taking the lock back may end the thread: finalisation ends a
// thread that asks for it (a callback that outlasted the wait at exit), by an unwind that a
// noexcept destructor would turn into an abort of the process. This one lets it through, so
// it must not be used in a destructor either, nor in anything a destructor calls.
class ReleasedLock {
 public:
  ReleasedLock() : state_(PyEval_SaveThread()) {}
  ~ReleasedLock() noexcept(false) { PyEval_RestoreThread(state_); }
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

 private:
  PyThreadState* const state_;
};

}  // namespace velm::py_bridge
