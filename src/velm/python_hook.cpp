#include "velm/python_hook.hpp"

#include "velm/py_hook_context.hpp"
#include "velm/py_hook_decision.hpp"
#include "velm/py_hook_event.hpp"
#include "velm/python_calls.hpp"

namespace velm::py_bridge {
namespace {

// With the lock held: calls the hook; its decision, or nothing with `awaitable` set.
std::optional<agent::HookDecision> call_hook(const PyRef& callback, agent::HookEvent event,
                                             const agent::HookContext& context, PyRef& awaitable) {
  try {
    py::object py_event = hook_event_class()(py::str(std::string(python_event_name(event))));
    (void)hook_context_class();
    py::object py_context = py::cast(PyHookContext{context.agent_id, context.data});
    auto called = PyObject_CallFunctionObjArgs(callback.get(), py_event.ptr(), py_context.ptr(), nullptr);
    auto done = take_call_result(called, awaitable);
    if (!done) return std::nullopt;
    if (!*done) return agent::HookDecision{};
    return hook_decision_from_py((*done)->get());
  } catch (...) {
    (void)PyError::from_current_exception();
    return agent::HookDecision{};
  }
}

}  // namespace

asio::awaitable<agent::HookDecision> PythonHook::on_event(agent::HookEvent event, const agent::HookContext& context) {
  PyRef awaitable;
  {
    Gil gil;
    if (auto decided = call_hook(callback_, event, context, awaitable)) co_return std::move(*decided);
  }
  PyOutcome answer = co_await await_python_coroutine(std::move(awaitable));
  Gil gil;
  if (!answer) co_return agent::HookDecision{};
  co_return hook_decision_from_py(answer->get());
}

}  // namespace velm::py_bridge
