#include "velm/python_hook.hpp"

#include "velm/py_hook_context.hpp"
#include "velm/py_hook_decision.hpp"
#include "velm/py_hook_event.hpp"
#include "velm/python_calls.hpp"

namespace velm::py_bridge {
namespace {

// Lock held: the hook's answer as a decision; whatever failed continues.
agent::HookDecision decision_of(PyOutcome answer) {
  if (!answer) return {};
  try {
    return hook_decision_from_py(answer->get());
  } catch (...) {
    (void)PyError::from_current_exception();
    return {};
  }
}

}  // namespace

PythonHook::PythonHook(py::handle callback) : callback_(share_with_tasks(PyRef::borrow(callback))) {}

asio::awaitable<agent::HookDecision> PythonHook::on_event(agent::HookEvent event, const agent::HookContext& context) {
  auto call = [callback = callback_, event, context] {
    py::object py_event = hook_event_class()(py::str(std::string(python_event_name(event))));
    (void)hook_context_class();
    py::object py_context = py::cast(PyHookContext{context.agent_id, context.data});
    return PyCall(callback->object(), std::move(py_event), std::move(py_context));
  };
  auto calling = call_python(std::move(call), &decision_of);
  Result<agent::HookDecision, std::string> decided = co_await std::move(calling);
  if (decided) co_return std::move(*decided);
  // Not asked (the program is exiting): a hook that might have vetoed the tool lets it not run.
  if (event == agent::HookEvent::BeforeToolCall) co_return agent::HookDecision{agent::HookDecision::Abort{}};
  co_return agent::HookDecision{};
}

}  // namespace velm::py_bridge
