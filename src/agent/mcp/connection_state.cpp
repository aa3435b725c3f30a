/*
 * Gives each connection state its text name and turns steady-clock durations into fractional
 * seconds for health reports.
 */
#include "agent/mcp/connection_state.hpp"

#include "common/overloaded.hpp"

namespace velm::agent::mcp {

std::string_view ConnectionState::text() const {
  return std::visit(Overloaded{[](const Disconnected&) { return std::string_view("disconnected"); },
                               [](const Connecting&) { return std::string_view("connecting"); },
                               [](const Connected&) { return std::string_view("connected"); },
                               [](const Reconnecting&) { return std::string_view("reconnecting"); },
                               [](const Failed&) { return std::string_view("failed"); }},
                    value);
}

// Splitting into whole seconds plus the remaining nanoseconds keeps the fraction exact: 2.5 s
// gives 2 + 500000000 / 1e9 = 2.5.
double to_seconds(std::chrono::steady_clock::duration duration) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace velm::agent::mcp
