#include "logging/log.hpp"

#include <atomic>
#include <mutex>

#include <spdlog/details/log_msg.h>

namespace velm::log {
namespace {

struct Logger {
  Filter filter;
  std::vector<spdlog::sink_ptr> sinks;
};

// Set once and never cleared: records from any thread may still be in flight at exit.
std::atomic<const Logger*> g_logger{nullptr};
std::mutex g_start_mutex;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

}  // namespace

bool Filter::admits(std::string_view target, Level level) const {
  const Rule* best = nullptr;
  for (const auto& rule : rules) {
    if (target.starts_with(rule.prefix) && (!best || rule.prefix.size() > best->prefix.size())) best = &rule;
  }
  return best && best->level && level <= *best->level;
}

std::optional<std::string> start(Filter filter, std::vector<spdlog::sink_ptr> sinks) {
  std::lock_guard lock(g_start_mutex);
  if (g_logger.load()) return "attempted to set a logger after the logging system was already initialized";
  g_logger.store(new Logger{std::move(filter), std::move(sinks)});
  return std::nullopt;
}

bool enabled(std::string_view target, Level level) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->filter.admits(target, level);
}

void write(std::string_view target, Level level, const char* file, int line, std::string message) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger) return;
  // The target rides in the logger-name slot; formatters print it as the module path.
  spdlog::details::log_msg msg(spdlog::source_loc{file, line, nullptr}, target, to_spdlog(level), message);
  for (const auto& sink : logger->sinks) {
    try {
      sink->log(msg);
      sink->flush();
    } catch (const std::exception&) {
      // A failing writer must not take the caller down; there is nowhere left to report it.
    }
  }
}

}  // namespace velm::log
