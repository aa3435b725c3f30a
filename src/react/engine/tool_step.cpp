// One tool call: the call id goes into the arguments, the hooks are asked before and after,
// the tool runs (tracked and announced when it is cancellable), a loaded skill is remembered,
// and the call and its result are appended to the session.
#include "react/engine/engine.hpp"
#include "react/engine/json_text.hpp"

namespace velm::react {

namespace {

// Missing and non-string members both give an empty string, so callers cannot tell them apart.
std::string text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// What a "load_skill" result gives to remember: non-empty instructions and the skill folder.
std::optional<std::pair<std::string, std::string>> loaded_skill(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::string instructions = text_member(value, "instructions");
  if (instructions.empty()) return std::nullopt;
  return std::pair{std::move(instructions), text_member(value, "skill_dir")};
}

// Only a boolean true counts; "cached": "yes" or 1 does not.
bool is_cached_answer(const Json& value) {
  auto found = value.find("cached");
  return found != value.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

asio::awaitable<Result<Json, ReactError>> ReActEngine::call_tool(const std::string& name, const std::string& call_id,
                                                                 const Json& args) {
  std::optional<ToolVariant> tool = parts_.tools->get(name);
  // A placeholder that every branch below overwrites.
  Result<Json, ToolError> result = Json();
  if (!tool) {
    result = err(ToolError{ToolError::NotFound{name}});
  } else if (!is_cancelable(*tool)) {
    result = co_await ToolRegistry::run(*tool, args);
  } else {
    // Constructing this enters the call into the running map and announces "started".
    RunningToolCall running(parts_.tool_runs, parts_.tools, call_id, name);
    // If a cancel removed the entry before this check, the tool never runs. The result is a
    // cancelled status with 0 ms, and the destructor's cancel then finds nothing.
    if (!running.running()) co_return Json{{"call_id", call_id}, {"elapsed_ms", 0}, {"status", "cancelled"}};
    result = co_await ToolRegistry::run(*tool, args);
    // If the call was cancelled while running, returned() announces nothing, but the tool's result
    // is still used.
    running.returned(result.has_value());
  }
  // The ToolError's debug text becomes the message. For a tool named web that is not registered,
  // it reads NotFound("web").
  if (!result) co_return err(ReactError{ReactError::ToolError{result.error().debug()}});
  co_return std::move(*result);
}

asio::awaitable<Result<void, ReactError>> ReActEngine::tool_step(ToolCallRequest call, ReactSession& session,
                                                                 LoadedSkills* stream_skills) {
  // The id goes in first, so the hook, the tool and the recorded call all see it.
  inject_call_id(call.args, call.call_id);
  if (auto go = hook_verdict(co_await parts_.app->before_tool_call(call.name, call.call_id, call.args),
                             "before_tool_call aborted");
      !go) {
    co_return err(std::move(go).error());
  }

  const bool skill_load = call.name == "load_skill";
  const std::string skill = skill_load ? requested_skill_name(call.args) : std::string();
  const LoadedSkill* remembered = nullptr;
  // Only in streaming mode can a skill already loaded in this stream be answered without running
  // the tool.
  if (stream_skills && skill_load) {
    if (auto found = stream_skills->find(skill); found != stream_skills->end()) remembered = &found->second;
  }
  ToolOutcome outcome = Json();
  if (remembered) {
    // The "cached" flag stops the answer from being stored again below.
    outcome = Json{{"cached", true},
                   {"instructions", remembered->instructions},
                   {"name", skill},
                   {"skill_dir", remembered->skill_dir}};
  } else {
    outcome = co_await call_tool(call.name, call.call_id, call.args);
  }
  // Counts every call, including cached answers and failures.
  tool_calls_.fetch_add(1);

  // If the after-hook aborts, nothing is pushed to the session, so the call is left out of the
  // history.
  if (auto go = hook_verdict(co_await parts_.app->after_tool_result(call.name, call.call_id, outcome),
                             "after_tool_call aborted");
      !go) {
    co_return err(std::move(go).error());
  }

  if (skill_load && outcome) {
    if (auto loaded = loaded_skill(*outcome)) {
      if (!stream_skills) {
        // Outside streaming, a loaded skill goes to the engine-wide skill cache.
        parts_.skill_cache.get_or_insert(skill, std::move(loaded->first), std::move(loaded->second));
      } else if (!is_cached_answer(*outcome)) {
        (*stream_skills)[skill] = LoadedSkill{std::move(loaded->first), std::move(loaded->second)};
      }
    }
  }

  std::string content;
  if (outcome) {
    // Telemetry records only successful calls.
    parts_.telemetry.emit({TelemetryEvent::ToolIo{call.name, call.args, *outcome}});
    content = compact_json(*outcome);
  } else if (stream_skills) {
    // Streaming shows the display text, e.g. "Error: Tool error: NotFound(...)". Otherwise the
    // debug text is wrapped as "Error: Err(ToolError(...))".
    content = "Error: " + outcome.error().display();
  } else {
    content = "Error: Err(" + outcome.error().debug() + ")";
  }
  // The call is pushed before its result so the result follows the call it answers. call.args is
  // moved and must not be used afterwards.
  session.push({LlmMessage::AssistantToolCall{call.call_id, call.name, std::move(call.args)}});
  session.push({LlmMessage::ToolResult{std::move(call.call_id), std::move(content)}});
  co_return Result<void, ReactError>{};
}

}  // namespace velm::react
