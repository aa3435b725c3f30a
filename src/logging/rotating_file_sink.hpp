// A file writer that rotates by size: "{base}.{suffix}" is renamed to
// "{base}_{%Y-%m-%dH%H-%M-%S}.{suffix}" (local time) once it grows past the limit, and only
// the newest rotated files are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

namespace velm::log {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (appending to) the current file; throws spdlog::spdlog_ex when it cannot.
  RotatingFileSink(std::filesystem::path dir, std::string base_name, std::string suffix,
                   std::uint64_t max_bytes = 10'000'000, std::size_t max_rotated = 10);

 private:
  void sink_it_(const spdlog::details::log_msg& record) override;
  void flush_() override;

  // Appends to the current file; a file that failed to reopen is retried at the next record.
  void open_current();
  void rotate();
  std::filesystem::path free_rotated_path() const;
  void remove_surplus_rotated() const;

  std::filesystem::path dir_;
  std::string base_name_;
  std::string suffix_;
  std::filesystem::path current_path_;
  std::uint64_t max_bytes_;
  std::size_t max_rotated_;
  spdlog::details::file_helper file_;
  bool open_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace velm::log
