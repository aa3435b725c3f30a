/*
 * Counts the Python calls that native threads have under way, and refuses new ones once the exit
 * hook registered by prepare has run. That hook then waits, with the lock released, until the
 * count reaches zero or two seconds pass.
 */
#include "velm/interpreter_calls.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "velm/py_ref.hpp"

namespace velm::py_bridge {
namespace {

std::atomic<int> g_under_way{0};
std::atomic<bool> g_exiting{false};

void wait_for_calls_at_exit() {
  g_exiting.store(true);
  py::gil_scoped_release released;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_under_way.load() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

void InterpreterCall::prepare() {
  static const bool registered = [] {
    py::module_::import("atexit").attr("register")(py::cpp_function(&wait_for_calls_at_exit));
    return true;
  }();
  (void)registered;
}

InterpreterCall::InterpreterCall() {
  g_under_way.fetch_add(1);
  // The count is raised before the flag is read, and the exit hook sets the flag before reading
  // the count. So either the hook waits for this call, or this call sees the flag and is refused.
  allowed_ = !g_exiting.load() && python_alive();
}

InterpreterCall::~InterpreterCall() { g_under_way.fetch_sub(1); }

}  // namespace velm::py_bridge
