/*
 * Implements a log sink that rotates by size. Each record is formatted and appended to the current
 * file while a byte count tracks the file's size. Once that count passes the limit, the file is
 * closed, renamed to a timestamped name not yet taken, and reopened empty. After a successful
 * rename the directory is scanned: names of the rotated shape are parsed into a stamp and a
 * counter, and the oldest files beyond the kept count are deleted. The base sink's mutex
 * serialises all of this work.
 */
#include "logging/rotating_file_sink.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/os.h>

namespace velm::log {
namespace {

namespace fs = std::filesystem;

// "%Y-%m-%dH%H-%M-%S": 'd' marks a digit; the stamp sorts in time order as text.
constexpr std::string_view kStampShape = "dddd-dd-ddHdd-dd-dd";

struct RotatedFile {
  std::string stamp;
  std::uint64_t counter = 0;  // 0 for the plain name, n for "_n" added when the stamp was taken
  fs::path path;
};

// Compares each position with kStampShape, so the length and every separator must match exactly,
// and a non-digit where a 'd' stands rejects the text.
bool matches_stamp_shape(std::string_view text) {
  if (text.size() != kStampShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kStampShape[i] == 'd' ? !digit : text[i] != kStampShape[i]) return false;
  }
  return true;
}

// Reads "{base}_{stamp}[_{n}].{suffix}"; anything else in the directory is not ours to delete.
std::optional<RotatedFile> parse_rotated(const fs::path& path, std::string_view base, std::string_view suffix) {
  const std::string name = path.filename().string();
  std::string_view rest = name;
  const std::string prefix = fmt::format("{}_", base);
  const std::string ending = fmt::format(".{}", suffix);
  if (!rest.starts_with(prefix) || !rest.ends_with(ending)) return std::nullopt;
  rest = rest.substr(prefix.size(), rest.size() - prefix.size() - ending.size());
  if (rest.size() < kStampShape.size() || !matches_stamp_shape(rest.substr(0, kStampShape.size()))) return std::nullopt;
  // The stamp must be the fixed-width piece right after the prefix: "kesh_{stamp}.log" gives
  // counter 0 and "kesh_{stamp}_3.log" gives counter 3.
  RotatedFile file{std::string(rest.substr(0, kStampShape.size())), 0, path};
  rest.remove_prefix(kStampShape.size());
  if (rest.empty()) return file;
  // A lone "_" is refused, and so is trailing text that from_chars cannot read in full (such as
  // "_3x") or a counter that overflows 64 bits.
  if (rest.size() < 2 || rest.front() != '_') return std::nullopt;
  rest.remove_prefix(1);
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), file.counter);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return file;
}

}  // namespace

RotatingFileSink::RotatingFileSink(fs::path dir, std::string base_name, std::string suffix, std::uint64_t max_bytes,
                                   std::size_t max_rotated)
    : dir_(std::move(dir)),
      base_name_(std::move(base_name)),
      suffix_(std::move(suffix)),
      current_path_(dir_ / fmt::format("{}.{}", base_name_, suffix_)),
      max_bytes_(max_bytes),
      max_rotated_(max_rotated) {
  open_current();
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& record) {
  // open_ is false only when rotate closed the file and the reopen did not complete, so the open
  // is retried here before writing.
  if (!open_) open_current();
  spdlog::memory_buf_t line;
  formatter_->format(record, line);
  file_.write(line);
  // The limit is checked after the write, so a file can pass it by up to one line. With a limit of
  // 10,000,000 and a size of 9,999,990, a 20-byte line reaches 10,000,010 and then rotates.
  size_ += line.size();
  if (size_ > max_bytes_) rotate();
}

void RotatingFileSink::flush_() {
  if (open_) file_.flush();
}

void RotatingFileSink::open_current() {
  file_.open(current_path_.string());
  open_ = true;
  // The size starts from the existing file's length, so text already in a reopened file counts
  // toward the limit.
  size_ = file_.size();
}

void RotatingFileSink::rotate() {
  file_.close();
  open_ = false;
  std::error_code ec;
  fs::rename(current_path_, free_rotated_path(), ec);
  // When the rename fails the same file is reopened for appending, so no line is lost;
  // the next record tries again.
  open_current();
  // Pruning runs only after a successful rename, because a failed rename added no rotated file.
  if (!ec) remove_surplus_rotated();
}

fs::path RotatingFileSink::free_rotated_path() const {
  const std::string stamp = fmt::format("{:%Y-%m-%dH%H-%M-%S}", spdlog::details::os::localtime());
  fs::path candidate = dir_ / fmt::format("{}_{}.{}", base_name_, stamp, suffix_);
  // Two rotations in the same second share a stamp, so this tries _1, _2 and so on until a name is
  // free; these are the counters parse_rotated reads back.
  for (std::uint64_t n = 1; fs::exists(candidate); ++n) {
    candidate = dir_ / fmt::format("{}_{}_{}.{}", base_name_, stamp, n, suffix_);
  }
  return candidate;
}

void RotatingFileSink::remove_surplus_rotated() const {
  std::vector<RotatedFile> rotated;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    if (auto file = parse_rotated(entry.path(), base_name_, suffix_)) rotated.push_back(std::move(*file));
  }
  if (rotated.size() <= max_rotated_) return;
  // Sorting by stamp, then counter, puts the oldest first. With 12 files and max_rotated_ of 10,
  // the loop below removes indices 0 and 1. Removal errors go into ec and are ignored, and a
  // directory that cannot be listed yields no entries.
  std::sort(rotated.begin(), rotated.end(),
            [](const auto& a, const auto& b) { return std::tie(a.stamp, a.counter) < std::tie(b.stamp, b.counter); });
  for (std::size_t i = 0; i + max_rotated_ < rotated.size(); ++i) fs::remove(rotated[i].path, ec);
}

}  // namespace velm::log
