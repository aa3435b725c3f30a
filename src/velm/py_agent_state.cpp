/*
 * Synchronous accessors between the Python Agent and its native agent. Each reads or changes the
 * config or session inside with_agent and converts to or from Python values outside it. Adding a
 * message also fires the OnMessage hooks. Saving or restoring the session works on files; these
 * release the interpreter lock, so they block only the calling thread. Session file errors become
 * RuntimeError.
 */
#include "velm/py_agent_state.hpp"

#include <cmath>

#include "agent/session_compaction.hpp"
#include "common/record.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_error.hpp"
#include "velm/py_llm_message.hpp"
#include "velm/released_lock.hpp"

namespace velm::py_bridge {
namespace {

// An empty optional becomes JSON null, so an unset max_tokens shows as None in the view.
Json optional_json(const auto& value) { return value ? Json(*value) : Json(); }

// Native file work runs without the interpreter lock, so other Python threads go on meanwhile.
template <class F>
void without_gil(F&& fn) {
  const ReleasedLock released;
  std::forward<F>(fn)();
}

void raise_if_failed(const Result<void, agent::AgentError>& outcome) {
  if (!outcome) to_py_runtime_error(outcome.error()).raise();
}

}  // namespace

py::object config_view(const PyAgent& self) {
  const agent::AgentConfig config = self.with_agent([](const agent::Agent& a) { return a.config(); });
  // JSON has no NaN or infinity, so a non-finite temperature is refused with RuntimeError rather
  // than written.
  if (!std::isfinite(config.temperature)) throw std::runtime_error("Unable to convert temperature to JSON");
  const Json view{{"api_key", config.api_key},
                  {"api_mode", config.api_mode},
                  {"base_url", config.base_url},
                  {"max_tokens", optional_json(config.max_tokens)},
                  {"model", config.model},
                  {"name", config.name},
                  {"reasoning_effort", optional_json(config.reasoning_effort)},
                  {"system_prompt", config.system_prompt},
                  {"temperature", static_cast<double>(config.temperature)},
                  {"timeout_secs", config.timeout_secs}};
  return json_to_py(view);
}

void add_message(const PyAgent& self, py::handle message) {
  // The message is parsed before the agent is touched, so a malformed message raises and leaves
  // the session unchanged.
  react::LlmMessage parsed = llm_message_from_py(message);
  agent::HookRegistry hooks;
  agent::HookContext context;
  self.with_agent([&](const agent::Agent& a) {
    a.with_session([&](agent::AgentSession& session) { session.push(std::move(parsed)); });
    // The hooks and the agent name are copied out, so the hooks can be triggered after with_agent
    // has returned.
    hooks = a.hooks();
    context.agent_id = a.config().name;
  });
  // The hooks run with no lock held: a coroutine hook needs the interpreter lock on another
  // thread, and a hook may call back into this agent.
  without_gil([&] {
    const agent::HookDecision decision = agent::block_on_future(hooks.trigger(agent::HookEvent::OnMessage, context));
    agent::HookRegistry::log_decision(agent::HookEvent::OnMessage, decision);
  });
}

py::list get_messages(const PyAgent& self) {
  const auto messages = self.with_agent([](const agent::Agent& a) {
    return a.with_session([](const agent::AgentSession& s) {
      // The messages are copied out, so conversion to Python objects runs after with_agent has
      // returned.
      return std::vector<react::LlmMessage>(s.messages().begin(), s.messages().end());
    });
  });
  py::list out;
  for (const auto& message : messages) out.append(llm_message_to_py(message));
  return out;
}

py::object session_state(const PyAgent& self) {
  std::string name;
  agent::SessionState state = self.with_agent([&](const agent::Agent& a) {
    name = a.config().name;
    return a.with_session([](const agent::AgentSession& s) { return s.state(); });
  });
  // The session record's "messages" key is shown as "message_log", and the agent's configured name
  // is added as agent_id.
  Json written = record::to_json(state);
  const Json view{{"agent_id", name},
                  {"context", std::move(written["context"])},
                  {"message_log", std::move(written["messages"])},
                  {"metadata", std::move(written["metadata"])}};
  return json_to_py(view);
}

py::object session_context(const PyAgent& self) {
  return json_to_py(self.with_agent(
      [](const agent::Agent& a) { return a.with_session([](const agent::AgentSession& s) { return s.context(); }); }));
}

void set_session_context(const PyAgent& self, py::handle context) {
  Json value = py_to_json(context);
  self.with_agent([&](const agent::Agent& a) {
    a.with_session([&](agent::AgentSession& s) { s.set_context(std::move(value)); });
  });
}

void clear_session_context(const PyAgent& self) {
  // Clearing stores JSON null, so session_context then returns None.
  self.with_agent([](const agent::Agent& a) { a.with_session([](agent::AgentSession& s) { s.set_context(Json()); }); });
}

void save_session(const PyAgent& self, const std::string& path) {
  Result<void, agent::AgentError> outcome;
  // with_agent is called after the interpreter lock is released, so the agent's mutex is waited
  // for without blocking other Python threads.
  without_gil([&] { outcome = self.with_agent([&](const agent::Agent& a) { return a.save_session(path); }); });
  raise_if_failed(outcome);
}

void restore_session(const PyAgent& self, const std::string& path) {
  Result<void, agent::AgentError> outcome;
  without_gil([&] { outcome = self.with_agent([&](const agent::Agent& a) { return a.restore_session(path); }); });
  raise_if_failed(outcome);
}

void compact_message_log(const PyAgent& self) {
  self.with_agent([](const agent::Agent& a) { a.with_session([](agent::AgentSession& s) { agent::compact_session(s); }); });
}

}  // namespace velm::py_bridge
