// Python callables as hooks and plugins, driven the way an agent run drives them: from the
// runtime, with the interpreter lock free.
#include <string>

#include "http/run_async.hpp"
#include "python_harness.hpp"
#include "velm/py_agent_plugin.hpp"
#include "velm/py_hook_decision.hpp"
#include "velm/py_hook_event.hpp"
#include "velm/py_hook_registry.hpp"

namespace velm::testing {
namespace {

using agent::HookEvent;
using react::HookDecision;

// Defines the code's names and returns the one asked for.
py::object python_value(const std::string& code, const char* name) { return run_python(code)[name]; }

// Releases the interpreter lock for the whole trigger, as in an agent run, so any Python the
// registry calls must take the lock itself; run_async waits for the decision.
HookDecision fire(const agent::HookRegistry& registry, HookEvent event, agent::HookContext context) {
  py::gil_scoped_release released;
  return http::testing::run_async(registry.trigger(event, std::move(context)));
}

// A text answer counts only as the exact words "Abort" or "Continue", or as "Error(...)", whose
// innermost parentheses give the message ("Error(Error(a))" gives "a"). A decision object maps by
// its value, and an unknown value such as 'Stop' continues. In every other case listed here,
// including None, a number, an exception, a failing coroutine or an awaitable that is not a
// coroutine, the run continues.
TEST(PythonHook, AnswersBecomeDecisions) {
  const HookDecision go{HookDecision::Continue{}};
  const HookDecision abort{HookDecision::Abort{}};
  auto error = [](std::string m) { return HookDecision{HookDecision::Error{std::move(m)}}; };
  const struct {
    const char* name;
    const char* body;  // of `def hook(event, context)`
    HookDecision decision;
  } kCases[] = {
      {"text Abort", "return 'Abort'", abort},
      {"text Continue", "return 'Continue'", go},
      {"an error decision's text", "return str(velm.HookDecision('Error', 'x'))", error("x")},
      {"extra parentheses go", "return 'Error(Error(a))'", error("a")},
      {"the bare word Error continues", "return 'Error'", go},
      {"text in other case continues", "return 'abort'", go},
      {"a decision Abort", "return velm.HookDecision('Abort', None)", abort},
      {"a decision Error without message", "return velm.HookDecision('Error', None)", error("")},
      {"a decision of another value", "return velm.HookDecision('Stop', 'x')", go},
      {"None", "return None", go},
      {"a number", "return 42", go},
      {"an exception", "raise RuntimeError('boom')", go},
      {"a coroutine's decision", "async def later():\n        return velm.HookDecision('Abort', None)\n    return later()", abort},
      {"a failing coroutine", "async def later():\n        raise ValueError()\n    return later()", go},
      {"an awaitable that is no coroutine", "class Odd:\n        def __await__(self):\n            yield\n    return Odd()", go},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    agent::HookRegistry registry;
    // The body goes on the line after `def hook`, indented four spaces, so multi-line bodies in
    // the table indent their later lines by eight.
    py::object hook =
        python_value(std::string("import velm_test_classes as velm\ndef hook(event, context):\n    ") + c.body, "hook");
    py_bridge::register_python_hook(registry, py::str("BeforeLlmCall"), hook);
    EXPECT_EQ(fire(registry, HookEvent::BeforeLlmCall, {"bot", {}}), c.decision);
  }
}

// The same hook is registered twice, once through an object whose value attribute names the event
// and once through the name as text, so one trigger calls it twice. Both records still show "add"
// although the first call set "changed", so that change reached neither the second call's context
// nor its data.
TEST(PythonHook, SeesItsEventAndACopyOfTheContext) {
  py::dict scope = run_python(R"(
import velm_test_classes as velm
seen = []
def hook(event, context):
    seen.append((event.value, context.agent_id, context.data))
    context.set("tool_name", "changed")
)");
  agent::HookRegistry registry;
  py::object by_value = run_python("class E:\n    value = 'AfterToolCall'\n")["E"]();
  py_bridge::register_python_hook(registry, by_value, scope["hook"]);
  py_bridge::register_python_hook(registry, py::str("AfterToolCall"), scope["hook"]);
  agent::HookContext context{"bot", {{"tool_name", "add"}}};
  EXPECT_EQ(fire(registry, HookEvent::AfterToolCall, context), HookDecision{});
  // No hook is registered for OnMessage, so this trigger gives the default decision and adds
  // nothing to seen.
  EXPECT_EQ(fire(registry, HookEvent::OnMessage, context), HookDecision{}) << "registered for one event only";
  const auto seen = scope["seen"].cast<py::list>();
  ASSERT_EQ(seen.size(), 2u);
  for (py::handle entry : seen) {
    EXPECT_TRUE(entry.equal(py::make_tuple("AfterToolCall", "bot", py::dict(py::arg("tool_name") = "add"))));
  }
}

// Event names must match exactly; a wrong name is refused with the list of the seven valid names,
// and a value that is not text is refused as the wrong type. Every refusal is a ValueError raised
// at registration.
TEST(PythonHook, EventNamesAreCheckedWhenRegistered) {
  agent::HookRegistry registry;
  const struct {
    const char* name;
    const char* event;  // Python expression
    const char* error;
  } kCases[] = {
      {"a native name", "'before_tool_call'",
       "Unknown hook event: 'before_tool_call'. Expected one of: BeforeToolCall, AfterToolCall, BeforeLlmCall, "
       "AfterLlmCall, OnMessage, OnComplete, OnError"},
      {"a HookEvent of another name", "velm.HookEvent('onerror')", "Unknown hook event: 'onerror'"},
      {"a number", "3", "event must be a HookEvent or string"},
      {"a value that is no text", "type('E', (), {'value': 3})()", "event must be a HookEvent or string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    py::object event = python_value(std::string("import velm_test_classes as velm\nevent = ") + c.event, "event");
    try {
      // None is passed as the callable because each of these events is refused.
      py_bridge::register_python_hook(registry, event, py::none());
      ADD_FAILURE() << "registered";
    } catch (const py::value_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
    }
  }
  // No refused registration left a hook behind, checked here on the OnMessage event.
  EXPECT_TRUE(registry.get_hooks(HookEvent::OnMessage).empty());
}

agent::ToolCallWrapper call_with(Json args) { return {std::nullopt, "add", std::move(args)}; }

// Registers the plugins in list order, then runs on_tool_call on {"a": 1} with the lock free. An
// empty result means no plugin changed the call. The lock is released after the registry and scope
// are built, so it is held again before they are destroyed.
std::optional<Json> through_plugins(const std::string& code) {
  py::dict scope = run_python("import velm_test_classes as velm\n" + code);
  agent::PluginRegistry registry;
  for (py::handle plugin : scope["plugins"]) registry.register_plugin(py_bridge::require_plugin(plugin, "plugin"));
  py::gil_scoped_release released;
  auto out = http::testing::run_async(registry.on_tool_call(call_with(Json{{"a", 1}})));
  if (!out) return std::nullopt;
  return out->args;
}

// Plugins see the previous plugin's change. In the chain case, times(1) finds '{"a":1}' is not
// digits and writes '10', and times(3) turns that into '30', giving the JSON number 30. A plugin
// that raises, returns something that is not a call, returns None or is not callable changes
// nothing. A call kept for a later edit changes nothing either.
TEST(PythonPlugin, EachPluginChangesOrLeavesTheValue) {
  const struct {
    const char* name;
    const char* code;  // defines `plugins`
    std::optional<Json> args;  // nullopt: no plugin changed anything
  } kCases[] = {
      {"no callable", "plugins = [velm.AgentPlugin('audit')]", std::nullopt},
      {"a change", R"(
def double(call):
    call.args = '{"a": 2}'
    return call
plugins = [velm.AgentPlugin('p', on_tool_call=double)])",
       Json{{"a", 2}}},
      {"an awaited change", R"(
async def later(call):
    call.args = '{"a": 3}'
    return call
plugins = [velm.AgentPlugin('p', on_tool_call=later)])",
       Json{{"a", 3}}},
      {"a plugin without answer lets the next one change", R"(
def bump(call):
    call.args = '{"a": 4}'
    return call
plugins = [velm.AgentPlugin('quiet'), velm.AgentPlugin('p', on_tool_call=lambda c: None),
           velm.AgentPlugin('q', on_tool_call=bump)])",
       Json{{"a", 4}}},
      {"changes chain in order", R"(
def times(n):
    def step(call):
        call.args = str(int(call.args) * n) if call.args.isdigit() else '10'
        return call
    return step
plugins = [velm.AgentPlugin('a', on_tool_call=times(1)), velm.AgentPlugin('b', on_tool_call=times(3))])",
       Json(30)},
      {"failures and strangers change nothing", R"(
def boom(call):
    raise KeyError('x')
async def wrong_type(call):
    return 'args'
kept = []
def later_edit(call):
    kept.append(call)
    return None
plugins = [velm.AgentPlugin('a', on_tool_call=boom), velm.AgentPlugin('b', on_tool_call=wrong_type),
           velm.AgentPlugin('c', on_tool_call=later_edit), velm.AgentPlugin('d', on_tool_call=3)])",
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(through_plugins(c.code), c.args);
  }
}

}  // namespace

// The classes the Python side of these tests makes and returns.
PYBIND11_EMBEDDED_MODULE(velm_test_classes, m) {
  // These three classes are what the hook and plugin code above builds its return values from.
  m.attr("HookDecision") = py_bridge::hook_decision_class();
  m.attr("HookEvent") = py_bridge::hook_event_class();
  m.attr("AgentPlugin") = py_bridge::agent_plugin_class();
}

}  // namespace velm::testing
