/*
 * Starts the process logger from the environment and the configuration. It resolves a log
 * directory under HOME, picks a level word from two environment variables and the loaded
 * configuration, and turns that word into a filter. The logger then starts with a rotating file
 * sink and a standard-output sink. Each failure path either returns quietly or prints one line to
 * standard error.
 */
#include "logging/tracing.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "config/loader.hpp"
#include "common/utf8.hpp"
#include "logging/level_choice.hpp"
#include "logging/line_formats.hpp"
#include "logging/log.hpp"
#include "logging/rotating_file_sink.hpp"

namespace velm::log {
namespace {

namespace fs = std::filesystem;

// Unset, or not UTF-8, counts as absent.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || utf8::first_invalid(value) != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

std::optional<Json> load_default_config() {
  config::ConfigLoader loader;
  loader.discover_locations();
  auto loaded = loader.load_sync();
  // Any load failure gives nullopt rather than an error.
  if (!loaded) return std::nullopt;
  return std::move(loaded).value();
}

// Builds both writers; throws spdlog::spdlog_ex when the log file cannot be opened.
std::vector<spdlog::sink_ptr> make_sinks(const fs::path& log_dir) {
  // kesh.log uses the sink's defaults: it rotates past 10,000,000 bytes and keeps 10 rotated
  // files.
  auto file = std::make_shared<RotatingFileSink>(log_dir, "kesh", "log");
  file->set_formatter(std::make_unique<LineFormatter<&short_format>>());
  auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  console->set_formatter(std::make_unique<LineFormatter<&pretty_stdout>>());
  return {std::move(file), std::move(console)};
}

}  // namespace

void init_tracing() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME leaves no place for the log directory, so logging stays off.
  if (!home || !*home) return;
  const fs::path log_dir = fs::path(home) / ".kesh" / "log";
  std::error_code ec;
  fs::create_directories(log_dir, ec);  // mode 0777 less the umask
  if (ec) return;

  const std::string word =
      choose_level_word(env_text(kFilterVariable), env_text(kKeshLogVariable), load_default_config);
  const Filter filter = tracing_filter(level_from_word(word));

  std::optional<std::string> failure;
  // make_sinks may throw before start runs; either the exception text or start's returned reason
  // ends up in failure.
  try {
    failure = start(filter, make_sinks(log_dir));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) fmt::print(stderr, "logging: failed to init logger: {}\n", *failure);
}

void log_test_message(std::string_view message) { VELM_INFO("logging", "[TEST] {}", message); }

}  // namespace velm::log
