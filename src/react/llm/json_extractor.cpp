/*
 * Finds complete bracketed JSON values in a byte stream and scans each byte only once. A stack
 * records each open bracket with its buffer position, and string and escape state carry over
 * between pieces. Buffer positions are relative, and offset_ turns them into stream positions.
 * Before each append, the buffer is trimmed to start at the outermost open bracket.
 */
#include "react/llm/json_extractor.hpp"

#include <algorithm>

namespace velm::react::llm {
namespace {

LlmError overflow_error() {
  return LlmError{LlmError::Other{"Stream error: an unfinished JSON value exceeds " +
                                  std::to_string(JsonExtractor::kMaxBuffered) + " bytes"}};
}

}  // namespace

// Once overflowed, every later push fails with the same error.
Result<std::vector<Span>, LlmError> JsonExtractor::push(std::string_view piece) {
  if (overflowed_) return err(overflow_error());
  // Drop what no open bracket needs any more, in one move, before appending.
  if (stack_.empty()) {
    // No bracket is open, so nothing buffered is needed any more.
    offset_ += buffer_.size();
    buffer_.clear();
    scan_pos_ = 0;
  } else if (const std::size_t m = stack_.front().second; m > 0) {
    buffer_.erase(0, m);
    offset_ += m;
    for (auto& entry : stack_) entry.second -= m;
    scan_pos_ = scan_pos_ > m ? scan_pos_ - m : 0;
  }
  buffer_.append(piece);

  std::vector<Span> spans;
  const char* data = buffer_.data();
  for (std::size_t i = scan_pos_; i < buffer_.size(); ++i) {
    const char c = data[i];
    // escape_ and in_string_ persist between pushes, so a piece ending inside a string or after a
    // backslash resumes in the same state.
    if (escape_) {
      escape_ = false;
      continue;
    }
    if (in_string_) {
      if (c == '"')
        in_string_ = false;
      else if (c == '\\')
        escape_ = true;
      continue;
    }
    switch (c) {
      case '"': in_string_ = true; break;
      case '{':
      case '[': stack_.emplace_back(c, i); break;
      case '}':
      case ']': {
        // A closer that matches no open bracket is ignored and leaves the stack unchanged.
        if (stack_.empty() || stack_.back().first != (c == '}' ? '{' : '[')) break;
        // Depth counts the closed value itself: in {"a":[1]} the array closes at depth 2 and the
        // object at depth 1.
        const std::size_t depth = stack_.size();
        const std::size_t open = stack_.back().second;
        stack_.pop_back();
        spans.push_back(Span{open + offset_, i + 1 + offset_, depth});
        break;
      }
      default: break;
    }
  }
  scan_pos_ = buffer_.size();

  // The cap counts bytes from the outermost open bracket to the end of the buffer.
  if (!stack_.empty() && buffer_.size() - stack_.front().second > kMaxBuffered) {
    overflowed_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    stack_.clear();
    return err(overflow_error());
  }
  return spans;
}

// Both ends are clamped into the buffer, so a span whose bytes were already dropped gives an empty
// or shortened view.
std::string_view JsonExtractor::text(const Span& span) const {
  const std::uint64_t from = span.start > offset_ ? span.start - offset_ : 0;
  const std::uint64_t to = span.end > offset_ ? span.end - offset_ : 0;
  const std::size_t size = buffer_.size();
  const auto lo = static_cast<std::size_t>(std::min<std::uint64_t>(from, size));
  const auto hi = static_cast<std::size_t>(std::min<std::uint64_t>(to, size));
  return std::string_view(buffer_).substr(lo, hi > lo ? hi - lo : 0);
}

}  // namespace velm::react::llm
