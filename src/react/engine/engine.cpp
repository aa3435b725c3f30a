#include "react/engine/engine.hpp"

#include "logging/log.hpp"
#include "react/engine/call_id_argument.hpp"

namespace velm::react {

// The listener goes with the engine: its subscription ends and it lets go of the manager and
// the registry.
ReActEngine::~ReActEngine() = default;

void ReActEngine::inject_call_id(Json& args, const std::string& call_id) {
  if (!args.is_object()) {
    Json wrapped = Json::object();
    wrapped["input"] = std::move(args);
    args = std::move(wrapped);
  }
  args[kCallIdArgument] = call_id;
}

void ReActEngine::record_usage(std::uint32_t input, std::uint32_t output) {
  usage_input_.store(input);
  usage_output_.store(output);
  usage_total_.store(input + output);  // wraps; the reply's own total is not used
  sum_input_.fetch_add(input);
  sum_output_.fetch_add(output);
  llm_calls_.fetch_add(1);
}

void ReActEngine::warn_step_bound() const {
  VELM_WARN("react::engine", "[ReActEngine] Reached max_steps ({}) without a final answer; returning the last text",
            parts_.max_steps);
}

}  // namespace velm::react
