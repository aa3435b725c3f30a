#include "velm/py_ref.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include "velm/python_entry.hpp"

namespace velm::py_bridge {
namespace {

// Never destroyed: native threads may still drop references while the process's static
// destructors run at exit.
struct DeferredReleases {
  std::mutex mutex;
  std::vector<PyObject*> objects;
};

DeferredReleases& deferred() {
  static auto* const releases = new DeferredReleases;
  return *releases;
}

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
  // Asked before whether the interpreter lives: late in finalisation the lock test says yes
  // on any thread, and by then the interpreter reads as gone.
  const bool lock_held = PyGILState_Check() != 0;
  // Finalising or gone: left as it is. A thread that finalisation ends unwinds through here
  // without the lock while the finalising thread frees objects.
  if (!python_alive()) return;
  if (lock_held) {
    Py_DECREF(p);
    return;
  }
  DeferredReleases& releases = deferred();
  std::lock_guard lock(releases.mutex);
  releases.objects.push_back(p);
}

void drain_deferred_releases() {
  std::vector<PyObject*> pending;
  {
    DeferredReleases& releases = deferred();
    std::lock_guard lock(releases.mutex);
    pending.swap(releases.objects);
  }
  for (PyObject* p : pending) Py_DECREF(p);
}

bool python_alive() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

}  // namespace velm::py_bridge
