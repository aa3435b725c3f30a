/*
 * Chooses the logging level word from environment values or the configuration, maps the word to a
 * Level, and builds the per-target filter.
 */
#include "logging/level_choice.hpp"

#include <array>
#include <utility>

namespace velm::log {

std::string choose_level_word(const std::optional<std::string>& filter_variable,
                              const std::optional<std::string>& kesh_log,
                              const std::function<std::optional<Json>()>& load_config) {
  // A set but empty variable still wins here, and level_from_word then turns the empty word into
  // Info.
  if (filter_variable) return *filter_variable;
  if (kesh_log) return *kesh_log;
  const std::optional<Json> config = load_config();
  // Any missing step, or one of the wrong type, falls through to "error"; for example
  // {"logging":{"level":5}} gives "error".
  if (config && config->is_object()) {
    const auto logging = config->find("logging");
    if (logging != config->end() && logging->is_object()) {
      const auto level = logging->find("level");
      if (level != logging->end() && level->is_string()) return level->get<std::string>();
    }
  }
  return "error";
}

Level level_from_word(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Level>, 5> kWords{{
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
  }};
  for (const auto& [name, level] : kWords) {
    if (word == name) return level;
  }
  return Level::Info;
}

Filter tracing_filter(Level level) {
  // A nullopt level makes Filter::admits reject every record for that prefix, whatever its level.
  return Filter{{
      {"bus", level},
      {"agent", level},
      {"react", level},
      {"velm", level},
      {"zenoh", std::nullopt},
      {"nghttp2", std::nullopt},
      {"openssl", std::nullopt},
  }};
}

}  // namespace velm::log
