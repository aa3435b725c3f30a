#include "velm/asyncio_bridge.hpp"

namespace velm::py_bridge::detail {
namespace {

// Runs on the loop's thread, where a future may be completed; skips one cancelled meanwhile.
void complete_if_pending(py::object future, py::object setter, py::object outcome) {
  if (!future.attr("done")().cast<bool>()) setter(outcome);
}

}  // namespace

std::shared_ptr<FutureTarget> make_future(std::function<void()> on_cancel) {
  py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
  py::object future = loop.attr("create_future")();
  future.attr("add_done_callback")(py::cpp_function([on_cancel = std::move(on_cancel)](py::object done) {
    if (done.attr("cancelled")().cast<bool>()) on_cancel();
  }));
  return std::make_shared<FutureTarget>(FutureTarget{PyRef::borrow(loop), PyRef::borrow(future)});
}

void settle(const FutureTarget& target, const std::function<py::object()>& produce) {
  if (!python_alive()) return;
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
