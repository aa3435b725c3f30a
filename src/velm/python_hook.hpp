// A Python callable as an agent hook: called with a HookEvent and a copy of the context, its
// answer (awaited when it is a coroutine) read as a decision. Whatever goes wrong on the
// Python side continues: a hook never fails a run. A hook that cannot be asked (the program is
// exiting) continues too, except before a tool call, which it aborts.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/hooks.hpp"
#include "velm/py_ref.hpp"

namespace velm::py_bridge {

namespace asio = boost::asio;

class PythonHook final : public agent::AgentHook {
 public:
  // The caller holds the lock.
  explicit PythonHook(py::handle callback);

  asio::awaitable<agent::HookDecision> on_event(agent::HookEvent event, const agent::HookContext& context) override;

 private:
  const std::shared_ptr<const PyRef> callback_;  // shared with calls a cancelled run gave up
};

}  // namespace velm::py_bridge
