/*
 * Fills an agent configuration's api mode and reasoning effort from the merged configuration
 * files. The one-argument form finds and loads those files itself and changes nothing if loading
 * fails. Since every matching entry overwrites in turn, when two keys name the same model the one
 * sorting last wins.
 */
#include "agent/agent_config.hpp"

#include "config/loader.hpp"

namespace velm::agent {

void apply_model_defaults(AgentConfig& config) {
  config::ConfigLoader loader;
  loader.discover_locations();
  auto merged = loader.load_sync();
  if (merged) apply_model_defaults(config, *merged);
}

void apply_model_defaults(AgentConfig& config, const Json& merged) {
  if (!merged.is_object()) return;
  auto llm = merged.find("llm");
  if (llm == merged.end() || !llm->is_object()) return;
  for (const auto& [key, entry] : llm->items()) {  // keys in byte order
    if (!entry.is_object()) continue;
    auto model = entry.find("model");
    if (model == entry.end() || !model->is_string() || model->get_ref<const std::string&>() != config.model) continue;
    // Only fields that are present and strings change, so an entry without api_mode keeps the
    // earlier value.
    if (auto mode = entry.find("api_mode"); mode != entry.end() && mode->is_string()) {
      config.api_mode = mode->get<std::string>();
    }
    if (auto effort = entry.find("reasoning_effort"); effort != entry.end() && effort->is_string()) {
      config.reasoning_effort = effort->get<std::string>();
    }
  }
}

}  // namespace velm::agent
