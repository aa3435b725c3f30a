// Debug lines about a run's tool calls and its final answer, written when the engine's switch
// is on and the log admits debug lines for "react::telemetry".
#pragma once

#include <string_view>
#include <variant>

#include "common/json.hpp"

namespace velm::react {

struct TelemetryEvent {
  // Views into the caller's data: the event lives only for the emit call.
  struct ToolIo {
    std::string_view tool;
    const Json& input;
    const Json& output;
  };
  struct FinalAnswer {
    std::string_view answer;
  };
  std::variant<ToolIo, FinalAnswer> value;
};

struct Telemetry {
  bool enabled = true;

  void emit(const TelemetryEvent& event) const;
};

}  // namespace velm::react
