/*
 * Turns one telemetry event into a single debug log line: a tool call as its name with input and
 * output as compact JSON, or the final answer's text.
 */
#include "react/engine/telemetry.hpp"

#include "logging/log.hpp"
#include "react/engine/json_text.hpp"

namespace velm::react {

void Telemetry::emit(const TelemetryEvent& event) const {
  constexpr const char* kTarget = "react::telemetry";
  // Both checks come first so the JSON is never rendered for a line the log would drop.
  if (!enabled || !log::enabled(kTarget, log::Level::Debug)) return;
  if (const auto* io = std::get_if<TelemetryEvent::ToolIo>(&event.value)) {
    VELM_DEBUG(kTarget, "Tool: {} input={} output={}", io->tool, compact_json(io->input), compact_json(io->output));
  } else {
    VELM_DEBUG(kTarget, "Final answer: {}", std::get<TelemetryEvent::FinalAnswer>(event.value).answer);
  }
}

}  // namespace velm::react
