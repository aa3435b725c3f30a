// The one logging facade. Records carry a target (the module path, e.g. "react::engine");
// nothing is formatted unless a started logger admits the target at that level.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>

namespace velm::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Per-target levels: a record is admitted when its target starts with a prefix and its level
// is at least as severe as that prefix's; the longest matching prefix decides. A prefix set to
// nullopt switches its targets off. Targets matching no prefix are never written.
struct Filter {
  struct Rule {
    std::string prefix;
    std::optional<Level> level;
  };
  std::vector<Rule> rules;

  bool admits(std::string_view target, Level level) const;
};

// Starts the process-wide logger. Fails (returns the reason) once one is already running.
std::optional<std::string> start(Filter filter, std::vector<spdlog::sink_ptr> sinks);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, const char* file, int line, std::string message);

}  // namespace velm::log

#define VELM_LOG(level, target, ...)                                                  \
  do {                                                                                \
    if (::velm::log::enabled(target, level))                                          \
      ::velm::log::write(target, level, __FILE__, __LINE__, fmt::format(__VA_ARGS__)); \
  } while (0)

#define VELM_ERROR(target, ...) VELM_LOG(::velm::log::Level::Error, target, __VA_ARGS__)
#define VELM_WARN(target, ...) VELM_LOG(::velm::log::Level::Warn, target, __VA_ARGS__)
#define VELM_INFO(target, ...) VELM_LOG(::velm::log::Level::Info, target, __VA_ARGS__)
#define VELM_DEBUG(target, ...) VELM_LOG(::velm::log::Level::Debug, target, __VA_ARGS__)
#define VELM_TRACE(target, ...) VELM_LOG(::velm::log::Level::Trace, target, __VA_ARGS__)
