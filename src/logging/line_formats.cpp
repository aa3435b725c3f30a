/*
 * Renders log records for spdlog sinks in two layouts. Both show the level, the local time and the
 * source line. The short layout trims the path to its last name and prints the logger-name slot.
 * The pretty layout shows the full path and the milliseconds, and pretty-prints a message that
 * parses whole as JSON within a depth limit.
 */
#include "logging/line_formats.hpp"

#include <chrono>
#include <ctime>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/os.h>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace velm::log {
namespace {

// Pretty-printing recurses once per level; deeper values are shown as text so a hostile
// message cannot exhaust the stack.
constexpr int kMaxJsonDepth = 128;

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    // Every other spdlog level, critical and off included, prints as ERROR.
    default: return "ERROR";
  }
}

std::tm local_time(spdlog::log_clock::time_point time) {
  return spdlog::details::os::localtime(spdlog::log_clock::to_time_t(time));
}

std::string_view file_path(const spdlog::details::log_msg& record) {
  return record.source.filename ? std::string_view(record.source.filename) : std::string_view("unknown");
}

// The path's last component when it is a plain, valid UTF-8 name ("." steps and trailing
// slashes skipped); otherwise the whole path.
std::string_view file_name(std::string_view path) {
  // For example, "src/a/./b.cpp/" loses its trailing slash and yields "b.cpp". "src/." steps back
  // to "src". "." or "../" alone fails the plain-name test and returns the whole path.
  std::string_view rest = path;
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      rest = rest.substr(0, slash);
      continue;
    }
    const bool plain_name = !last.empty() && last != "." && last != "..";
    return plain_name && utf8::first_invalid(last) == std::string_view::npos ? last : path;
  }
}

// The message parsed as one JSON value, or a discarded value when it is anything else.
Json parse_whole_json(std::string_view text) {
  bool too_deep = false;
  // The final false turns off exceptions, so text that is not one complete JSON value comes back
  // as discarded rather than throwing.
  Json value = Json::parse(
      text,
      [&too_deep](int depth, Json::parse_event_t, Json&) {
        // Once the limit is passed, the callback rejects every later event, and the whole result
        // is then replaced by discarded.
        if (depth > kMaxJsonDepth) too_deep = true;
        return !too_deep;
      },
      false);
  return too_deep ? Json(Json::value_t::discarded) : value;
}

}  // namespace

void short_format(const spdlog::details::log_msg& record, spdlog::memory_buf_t& out) {
  // A record without a source file name prints "unknown" instead of a trimmed path.
  const std::string_view file = record.source.filename ? file_name(record.source.filename) : "unknown";
  fmt::format_to(std::back_inserter(out), "[{:%Y-%m-%d %H:%M:%S}] {} [{}] {}:{} {}", local_time(record.time),
                 level_name(record.level), record.logger_name, file, record.source.line, record.payload);
}

void pretty_stdout(const spdlog::details::log_msg& record, spdlog::memory_buf_t& out) {
  // Only the milliseconds within the current second are kept; for example, 12:00:01.045 gives 45,
  // which {:03} prints as 045.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count() % 1000;
  fmt::format_to(std::back_inserter(out), "🕒 {:%H:%M:%S}.{:03} │ {:<5} │ {}:{}\n", local_time(record.time), millis,
                 level_name(record.level), file_path(record), record.source.line);
  const std::string_view message(record.payload.data(), record.payload.size());
  if (const Json value = parse_whole_json(message); !value.is_discarded()) {
    fmt::format_to(std::back_inserter(out), "📦 JSON:\n{}\n", value.dump(2));
  } else {
    fmt::format_to(std::back_inserter(out), "{}\n", message);
  }
}

}  // namespace velm::log
