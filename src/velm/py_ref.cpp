#include "velm/py_ref.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include "velm/python_entry.hpp"

namespace velm::py_bridge {
namespace {

std::mutex g_deferred_mutex;
std::vector<PyObject*> g_deferred;

// Frees the Python state a native thread kept, when the thread ends. Once the interpreter is
// going it frees every thread's state itself.
struct KeptThreadState {
  KeptThreadState() = default;
  KeptThreadState(const KeptThreadState&) = delete;
  KeptThreadState& operator=(const KeptThreadState&) = delete;
  ~KeptThreadState() {
    const PythonEntry entry;
    if (!entry.allowed()) return;
    py::gil_scoped_acquire acquire;
    acquire.dec_ref();  // the share taken when it was kept; the scope's end frees the state
  }
};

}  // namespace

Gil::Gil() {
  if (first_take_) {
    thread_local std::optional<KeptThreadState> kept;
    acquire_.inc_ref();
    kept.emplace();
  }
  drain_deferred_releases();
}

void PyRef::release(PyObject* p) {
  if (!p) return;
  if (Py_IsInitialized() && PyGILState_Check()) {
    Py_DECREF(p);
    return;
  }
  std::lock_guard lock(g_deferred_mutex);
  g_deferred.push_back(p);
}

void drain_deferred_releases() {
  std::vector<PyObject*> pending;
  {
    std::lock_guard lock(g_deferred_mutex);
    pending.swap(g_deferred);
  }
  for (PyObject* p : pending) Py_DECREF(p);
}

bool python_alive() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

}  // namespace velm::py_bridge
