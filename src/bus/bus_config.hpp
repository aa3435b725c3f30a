// The settings a bus opens its session with, and the session configuration text they make.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace velm::bus {

struct BusConfig {
  std::string mode = "peer";  // exactly "router" or "client" selects that mode; anything else peer
  std::optional<std::vector<std::string>> connect;
  std::optional<std::vector<std::string>> listen;
  std::optional<std::string> peer;  // carried along, never used to open the session

  friend bool operator==(const BusConfig&, const BusConfig&) = default;
};

// The settings of the "bus" member of merged configuration files. Anything missing or of
// the wrong kind takes its default: mode "peer", the rest absent.
BusConfig bus_config_from_settings(const Json& settings);

// The JSON5 text handed to Zenoh: mode, then listen, then connect endpoints when present.
std::string session_config_text(const BusConfig& config);

}  // namespace velm::bus
