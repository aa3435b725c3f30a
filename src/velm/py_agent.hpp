// The Python Agent: one native agent behind a blocking mutex, shared with the tasks of its
// asynchronous methods. The mutex is held only for short sections that neither await nor call
// Python; runs work on a copy taken under it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <pybind11/pybind11.h>

#include "agent/agent.hpp"

namespace velm::py_bridge {

struct LockedAgent {
  explicit LockedAgent(agent::Agent a) : agent(std::move(a)) {}
  std::mutex mutex;
  agent::Agent agent;
};

struct PyAgent {
  std::shared_ptr<LockedAgent> shared;

  // Runs fn on the native agent under its mutex.
  template <class F>
  decltype(auto) with_agent(F&& fn) const {
    std::lock_guard lock(shared->mutex);
    return std::forward<F>(fn)(shared->agent);
  }
  // A copy for one run: own session and settings, shared tools, hooks, plugins and provider.
  agent::Agent copy_for_run() const {
    return with_agent([](const agent::Agent& a) { return a.clone(); });
  }
};

// The Python class Agent, created on first use.
pybind11::handle agent_class();

}  // namespace velm::py_bridge
