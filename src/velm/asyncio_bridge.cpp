#include "velm/asyncio_bridge.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "velm/registration.hpp"

namespace velm::py_bridge::detail {
namespace {

// Handing an outcome to the loop wakes it through a socket write, during which the settling
// thread lets go of the interpreter lock. If the woken program ends meanwhile, taking the lock
// back during finalisation would end that runtime thread mid-handler and abort the process.
// So, at exit, Python waits (briefly, before finalisation starts) for settles under way, and
// no new one begins.
std::atomic<int> g_settling{0};
std::atomic<bool> g_exiting{false};

void wait_for_settles_at_exit() {
  g_exiting.store(true);
  py::gil_scoped_release released;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_settling.load() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void register_exit_wait_once() {
  static const bool registered = [] {
    py::module_::import("atexit").attr("register")(py::cpp_function(&wait_for_settles_at_exit));
    return true;
  }();
  (void)registered;
}

class SettleInFlight {
 public:
  SettleInFlight() { g_settling.fetch_add(1); }
  ~SettleInFlight() { g_settling.fetch_sub(1); }
  bool allowed() const { return !g_exiting.load(); }
};

// Runs on the loop's thread, where a future may be completed; skips one cancelled meanwhile.
void complete_if_pending(py::object future, py::object setter, py::object outcome) {
  if (!future.attr("done")().cast<bool>()) setter(outcome);
}

}  // namespace

// The future's done-callback. One class made once: a pybind11 function object per call would
// cost more than the rest of starting a task.
struct CancelRelay {
  std::function<void()> on_cancel;

  void operator()(py::handle future) const {
    if (future.attr("cancelled")().cast<bool>()) on_cancel();
  }
};

py::handle cancel_relay_class() {
  static py::handle type = [] {
    py::class_<CancelRelay> cls(class_scope("velm_native"), "_CancelRelay");
    cls.def("__call__", &CancelRelay::operator());
    return cls.release();
  }();
  return type;
}

py::object running_loop() {
  static const py::handle get_running_loop = py::object(py::module_::import("asyncio").attr("get_running_loop")).release();
  return get_running_loop();
}

std::shared_ptr<FutureTarget> make_future(std::function<void()> on_cancel) {
  cancel_relay_class();
  register_exit_wait_once();
  py::object loop = running_loop();
  py::object future = loop.attr("create_future")();
  future.attr("add_done_callback")(py::cast(CancelRelay{std::move(on_cancel)}));
  return std::make_shared<FutureTarget>(FutureTarget{PyRef::borrow(loop), PyRef::borrow(future)});
}

void settle(const FutureTarget& target, const std::function<py::object()>& produce) {
  const SettleInFlight in_flight;
  if (!in_flight.allowed() || !python_alive()) return;
  Gil gil;
  py::object future = target.future.object();
  if (future.attr("done")().cast<bool>()) return;
  py::object setter;
  py::object outcome;
  try {
    outcome = produce();
    setter = future.attr("set_result");
  } catch (...) {
    outcome = PyError::from_current_exception().to_exception();
    setter = future.attr("set_exception");
  }
  try {
    static const py::handle complete = py::cpp_function(&complete_if_pending).release();  // outlives the interpreter
    target.loop.object().attr("call_soon_threadsafe")(complete, future, setter, outcome);
  } catch (py::error_already_set&) {
    // The loop closed before the task ended: nobody is left to receive the outcome.
  }
}

}  // namespace velm::py_bridge::detail

namespace velm::py_bridge {

py::object settled_future(const std::function<py::object()>& produce) {
  py::object future = detail::running_loop().attr("create_future")();
  try {
    future.attr("set_result")(produce());
  } catch (...) {
    future.attr("set_exception")(PyError::from_current_exception().to_exception());
  }
  return future;
}

}  // namespace velm::py_bridge
