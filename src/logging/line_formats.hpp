// The two line formats of the logger: short_format for the log file, pretty_stdout for the
// console. Each writes one entry without its closing line feed; LineFormatter adds it.
#pragma once

#include <memory>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

namespace velm::log {

// "[{time}] {LEVEL} [{module}] {file name}:{line} {message}"
void short_format(const spdlog::details::log_msg& record, spdlog::memory_buf_t& out);

// "🕒 {time.ms} │ {LEVEL:<5} │ {file path}:{line}\n{body}\n"; a message that is one JSON value
// is pretty-printed under a "📦 JSON:" header.
void pretty_stdout(const spdlog::details::log_msg& record, spdlog::memory_buf_t& out);

using FormatFn = void (*)(const spdlog::details::log_msg&, spdlog::memory_buf_t&);

// Hands one of the format functions to a sink; the writer ends every entry with a line feed.
template <FormatFn Format>
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& record, spdlog::memory_buf_t& out) override {
    Format(record, out);
    out.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

}  // namespace velm::log
