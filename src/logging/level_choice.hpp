// How init_tracing picks its level and which targets it writes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "logging/log.hpp"

namespace velm::log {

// The conventional log-filter variable of our logging library, read before KESH_LOG.
inline constexpr const char* kFilterVariable = "SPDLOG_LEVEL";
inline constexpr const char* kKeshLogVariable = "KESH_LOG";

// The first source that applies: the filter variable, KESH_LOG (each when set, even empty),
// the configuration's logging.level string, else "error". load_config is called only when
// both variables are unset and yields nullopt when the configuration cannot be loaded.
std::string choose_level_word(const std::optional<std::string>& filter_variable,
                              const std::optional<std::string>& kesh_log,
                              const std::function<std::optional<Json>()>& load_config);

// One of the five words, compared exactly; any other word means info.
Level level_from_word(std::string_view word);

// The chosen level for bus, agent, react and velm; the messaging, HTTP/2 and TLS libraries off.
Filter tracing_filter(Level level);

}  // namespace velm::log
