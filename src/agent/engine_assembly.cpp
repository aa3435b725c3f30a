// An agent's engine and run context: its provider, tools, skills, limits, resilience, hooks and
// plugins, and the tool and skill lists the model is told about.
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "agent/agent_react_app.hpp"
#include "agent/tool_adapters.hpp"
#include "agent/tools/function_tool.hpp"
#include "common/utf8.hpp"
#include "react/engine/engine_builder.hpp"

namespace velm::agent {

namespace {

using skills::SkillContent;

// Each synchronous tool, each per-skill tool and load_skill passes through this
// ExtensibleToolAdapter wrapper before it reaches the builder. Async tools are wrapped in
// AsyncExtensibleToolAdapter instead.
std::shared_ptr<react::Tool> adapted(std::shared_ptr<react::Tool> tool) {
  return std::make_shared<ExtensibleToolAdapter>(std::move(tool));
}

// Makes one tool per skill, named after the skill, whose schema takes no arguments. The answer
// JSON is built once and captured, so every call returns the same skill name and instructions
// whatever arguments arrive.
std::shared_ptr<react::Tool> skill_tool(const SkillContent& skill) {
  Json answer{{"skill", skill.metadata.name}, {"instructions", skill.instructions}};
  return std::make_shared<tools::FunctionTool>(
      skill.metadata.name, fmt::format("Get instructions for the {} skill", skill.metadata.name), "skill",
      Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}},
      [answer = std::move(answer)](const Json&) -> Result<Json, react::ToolError> { return answer; }, true);
}

// Joins the skill names with ", " for the not-found message: skills "a" and "b" give "a, b", and
// no skills give an empty string.
std::shared_ptr<react::Tool> load_skill_tool(std::vector<SkillContent> skills) {
  std::string names;
  for (const auto& skill : skills) names += (names.empty() ? "" : ", ") + skill.metadata.name;
  // The lookup owns its copies of the skills and the joined names, so it keeps working after the
  // caller's vector is gone.
  auto lookup = [skills = std::move(skills), names = std::move(names)](const Json& args) -> Result<Json, react::ToolError> {
    // When the arguments are not an object, or "name" is missing or not a string, the lookup
    // searches for "unknown" like any other name.
    std::string wanted = "unknown";
    if (args.is_object()) {
      if (auto name = args.find("name"); name != args.end() && name->is_string()) wanted = name->get<std::string>();
    }
    // Linear search in list order, so with duplicate names the first skill wins.
    for (const auto& skill : skills) {
      if (skill.metadata.name != wanted) continue;
      // skill_dir passes through utf8::repair before it is put into the JSON.
      return Json{{"name", skill.metadata.name},
                  {"description", skill.metadata.description},
                  {"instructions", skill.instructions},
                  {"skill_dir", utf8::repair(skill.skill_dir)}};
    }
    // A miss is still a successful result with an "error" member, not a ToolError, so the model
    // sees the text. Asking for "x" with skills a and b gives "Skill 'x' not found. Available: a,
    // b".
    return Json{{"error", fmt::format("Skill '{}' not found. Available: {}", wanted, names)}};
  };
  Json schema{{"type", "object"},
              {"properties", {{"name", {{"type", "string"}, {"description", "Name of the skill to load"}}}}},
              {"required", Json::array({"name"})}};
  return std::make_shared<tools::FunctionTool>("load_skill", "Load a skill by name to get its instructions", "general",
                                               std::move(schema), std::move(lookup), false);
}

}  // namespace

// Configures one builder with the provider, resilience, app, limits and model, then adds tools in
// a fixed order: sync tools, async tools, one tool per skill, then load_skill. The bus and agent
// name are set only when a bus exists.
Result<std::shared_ptr<react::ReActEngine>, AgentError> Agent::build_react_engine() const {
  react::ReActEngineBuilder builder;
  builder.llm(std::make_unique<react::llm::providers::ArcLlmClient>(llm_))
      .resilience(resilience_)
      .app(std::make_shared<AgentReActApp>(config_.name, hooks_, plugins_))
      .max_steps(static_cast<std::size_t>(config_.max_steps))
      .timeout(config_.timeout_secs)
      .model(config_.model);
  if (bus_) builder.bus(*bus_).agent_name(config_.name);
  // The map's name is unused; the tool itself is wrapped.
  for (const auto& [name, tool] : tools_->sync_tools()) builder.tool(adapted(tool));
  // An async name for which get_async returns null is skipped, not reported.
  for (const auto& name : tools_->async_tool_names()) {
    if (auto tool = tools_->get_async(name)) builder.tool(std::make_shared<AsyncExtensibleToolAdapter>(std::move(tool)));
  }
  for (const auto& skill : skills_) builder.tool(adapted(skill_tool(skill)));
  // Every run offers "load_skill" to the model, so it must answer even when there is no skill.
  builder.tool(adapted(load_skill_tool(skills_)));
  auto engine = builder.build();
  // A builder failure becomes a Session error whose text starts with "ReAct build error: ".
  if (!engine) return err(AgentError{AgentError::Session{"ReAct build error: " + engine.error().display()}});
  return std::move(*engine);
}

// Builds the listing the model is told about: the sync listing plus each async tool that get_async
// still returns, skipped the same way as in build_react_engine. The per-skill tools and load_skill
// are not added to this list; skills go in the separate skill list.
AgentReactContext Agent::prepare_context() const {
  std::vector<react::LlmTool> listed = tools_->sync_tool_listing();
  for (const auto& name : tools_->async_tool_names()) {
    if (auto tool = tools_->get_async(name)) listed.push_back({std::string(tool->name()), tool->description(), tool->json_schema()});
  }
  std::vector<react::Skill> skills;
  skills.reserve(skills_.size());
  for (const auto& skill : skills_) {
    // The category enum is turned into text with skills::to_string.
    skills.push_back({std::string(skills::to_string(skill.metadata.category)), skill.metadata.description, skill.metadata.name});
  }
  return AgentReactContext(config_.name, std::move(listed), std::move(skills));
}

}  // namespace velm::agent
