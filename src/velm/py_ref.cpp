#include "velm/py_ref.hpp"

#include <mutex>
#include <vector>

namespace velm::py_bridge {
namespace {

std::mutex g_deferred_mutex;
std::vector<PyObject*> g_deferred;

}  // namespace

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
