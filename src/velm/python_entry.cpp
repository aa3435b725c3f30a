#include "velm/python_entry.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/child_group.hpp"
#include "velm/py_ref.hpp"
#include "velm/released_lock.hpp"

namespace velm::py_bridge {
namespace {

std::atomic<int> g_entered{0};
std::atomic<bool> g_exiting{false};

// Bounded, so a callback that never returns cannot hold the exit up for ever.
void wait_for_entries_at_exit() {
  g_exiting.store(true);
  const ReleasedLock released;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_entered.load() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

PythonEntry::PythonEntry() { g_entered.fetch_add(1); }

PythonEntry::~PythonEntry() { g_entered.fetch_sub(1); }

bool PythonEntry::allowed() const { return !g_exiting.load() && python_alive(); }

void register_exit_handlers_once() {
  static const bool registered = [] {
    py::module_ atexit = py::module_::import("atexit");
    // Runs after the wait (last in, first out). The C exit handler ends the groups as well, but
    // after an uncaught KeyboardInterrupt Python ends itself with SIGINT and runs none.
    atexit.attr("register")(py::cpp_function(&end_child_groups));
    atexit.attr("register")(py::cpp_function(&wait_for_entries_at_exit));
    return true;
  }();
  (void)registered;
}

}  // namespace velm::py_bridge
