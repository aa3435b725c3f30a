/*
 * Writes and reads the terms text a query carries in its attachment. Writing always starts with
 * the version field, then adds a clamped deadline and the stream id when they are set. Reading
 * gives empty terms unless the first field is exactly the version. After that it keeps each
 * well-formed deadline_ms or stream field, so a later valid one replaces an earlier one and a
 * malformed one changes nothing.
 */
#include "bus/query_terms.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace velm::bus {
namespace {

constexpr std::string_view kVersion = "v=1";
// A year in milliseconds has 11 digits; more is no deadline anyone waits for, so a longer
// wait is written as the longest that is read.
constexpr std::size_t kMaxDeadlineDigits = 12;
constexpr std::int64_t kLongestWait = 999'999'999'999;
constexpr std::size_t kMaxStreamIdLength = 64;

// Rejects empty text, more than 12 characters, anything from_chars does not consume in full, and
// negatives; 12 digits keep the value far below int64 overflow.
std::optional<std::chrono::milliseconds> read_milliseconds(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxDeadlineDigits) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

bool is_stream_id(std::string_view text) {
  return !text.empty() && text.size() <= kMaxStreamIdLength && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::string write_query_terms(const QueryTerms& terms) {
  std::string text(kVersion);
  if (terms.time_left) {
    // Clamped into what the reader accepts: -5 is written as 0, and 2,000,000,000,000 as
    // 999,999,999,999, the largest 12-digit value.
    text += fmt::format(";deadline_ms={}", std::clamp<std::int64_t>(terms.time_left->count(), 0, kLongestWait));
  }
  if (!terms.stream_id.empty()) text += ";stream=" + terms.stream_id;
  return text;
}

QueryTerms read_query_terms(std::string_view text) {
  QueryTerms terms;
  bool versioned = false;
  while (!text.empty()) {
    const std::size_t cut = text.find(';');
    const std::string_view field = text.substr(0, cut);
    // With no ';' left, the field is the whole rest and the loop ends after it:
    // "v=1;deadline_ms=50" yields the fields "v=1" and "deadline_ms=50".
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (!versioned) {
      if (field != kVersion) return {};
      versioned = true;
      continue;
    }
    const std::size_t equals = field.find('=');
    // A field without '=' is skipped rather than ending the read.
    if (equals == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key == "deadline_ms") {
      if (auto time_left = read_milliseconds(value)) terms.time_left = time_left;
    } else if (key == "stream" && is_stream_id(value)) {
      terms.stream_id = value;
    }
  }
  return terms;
}

}  // namespace velm::bus
