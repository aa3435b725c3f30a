#include "config/config_error.hpp"

#include <array>
#include <string_view>

namespace velm::config {
namespace {

// Indexed like the alternatives of ConfigError::kind; each text ends with its payload.
constexpr std::array<std::string_view, std::variant_size_v<decltype(ConfigError::kind)>> kPrefixes = {
    "IO error: ",
    "Unsupported file format: ",
    "TOML parse error: ",
    "YAML parse error: ",
    "JSON error: ",
    "Config file not found: ",
    "Merge error: ",
    "Load error: ",
    "Custom source error: ",
};

}  // namespace

std::string ConfigError::display() const {
  const auto& payload = std::visit([](const auto& alternative) -> const std::string& { return alternative.payload; }, kind);
  return std::string(kPrefixes[kind.index()]) + payload;
}

}  // namespace velm::config
