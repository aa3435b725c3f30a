// Where a client stands with its server, and a snapshot of that for health reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velm::agent::mcp {

struct ConnectionState {
  struct Disconnected {};
  struct Connecting {};
  struct Connected {};
  struct Reconnecting {};
  struct Failed {
    std::string message;
  };
  std::variant<Disconnected, Connecting, Connected, Reconnecting, Failed> value;

  // "disconnected", "connecting", "connected", "reconnecting" or "failed".
  std::string_view text() const;
  const std::string* failure() const {
    const auto* failed = std::get_if<Failed>(&value);
    return failed ? &failed->message : nullptr;
  }
};

struct McpHealthStatus {
  using Clock = std::chrono::steady_clock;

  ConnectionState state;
  bool initialized = false;
  std::optional<Clock::time_point> last_ping;
  std::optional<std::string> last_error;
  std::uint32_t restart_count = 0;
  std::optional<Clock::duration> idle_duration;
};

// Seconds as a double: whole seconds plus nanoseconds over 1e9.
double to_seconds(std::chrono::steady_clock::duration duration);

}  // namespace velm::agent::mcp
