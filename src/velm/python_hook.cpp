#include "velm/python_hook.hpp"

#include "velm/py_hook_context.hpp"
#include "velm/py_hook_decision.hpp"
#include "velm/py_hook_event.hpp"
#include "velm/python_calls.hpp"

namespace velm::py_bridge {

asio::awaitable<agent::HookDecision> PythonHook::on_event(agent::HookEvent event, const agent::HookContext& context) {
  PyRef callback;
  PyRef arguments;
  {
    Gil gil;
    try {
      py::object py_event = hook_event_class()(py::str(std::string(python_event_name(event))));
      (void)hook_context_class();
      py::object py_context = py::cast(PyHookContext{context.agent_id, context.data});
      arguments = PyRef::steal(py::make_tuple(std::move(py_event), std::move(py_context)));
      callback = callback_.clone();
    } catch (...) {
      (void)PyError::from_current_exception();
      co_return agent::HookDecision{};
    }
  }
  PyOutcome answer = co_await call_python_maybe_async(std::move(callback), std::move(arguments));
  Gil gil;
  if (!answer) co_return agent::HookDecision{};
  co_return hook_decision_from_py(answer->object());
}

}  // namespace velm::py_bridge
