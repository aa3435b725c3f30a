/*
 * Checks the Gil guard on a thread Python did not create: every take of the lock on that thread
 * uses one Python thread state, which is kept between takes and removed when the thread ends.
 */
#include "velm/py_ref.hpp"

#include <cstddef>
#include <thread>

#include <gtest/gtest.h>

namespace velm::py_bridge {
namespace {

// Walks the main interpreter's list of thread states, so the caller must hold the lock.
std::size_t thread_states() {  // lock held
  std::size_t count = 0;
  for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Main()); t; t = PyThreadState_Next(t)) {
    ++count;
  }
  return count;
}

TEST(Gil, ANativeThreadKeepsItsPythonStateAcrossTakesAndFreesItWhenItEnds) {
  const std::size_t before = thread_states();
  bool kept = false;
  std::size_t between = 0;
  {
    py::gil_scoped_release released;
    std::thread native([&] {
      {
        const Gil gil;
        PyDict_SetItemString(PyThreadState_GetDict(), "velm_test_mark", Py_True);
      }
      // A second, separate take that finds the mark left by the first, so both takes used the same
      // thread state.
      const Gil gil;
      kept = PyDict_GetItemString(PyThreadState_GetDict(), "velm_test_mark") != nullptr;
      between = thread_states();
    });
    native.join();
  }
  EXPECT_TRUE(kept);
  // Exactly one extra state while the native thread runs; after the join the count is back to
  // where it began.
  EXPECT_EQ(between, before + 1);
  EXPECT_EQ(thread_states(), before);
}

}  // namespace
}  // namespace velm::py_bridge
