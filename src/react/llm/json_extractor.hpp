// Cuts complete JSON objects and arrays out of streamed event text, chunk by chunk, without
// parsing JSON: it tracks brackets and strings byte by byte and keeps unfinished values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "react/error.hpp"

namespace velm::react::llm {

// An incremental extractor over a byte stream: each piece gives the items it completed.
template <class Item>
class StreamExtractor {
 public:
  virtual ~StreamExtractor() = default;
  // Fails once the stream can no longer be read (see JsonExtractor's buffer cap).
  virtual Result<std::vector<Item>, LlmError> push(std::string_view piece) = 0;
};

// One complete bracketed value; positions count bytes from the first byte ever pushed.
struct Span {
  std::uint64_t start;
  std::uint64_t end;  // just after the closing bracket
  std::uint64_t depth;  // 1 for a value not inside another
  friend bool operator==(const Span&, const Span&) = default;
};

class JsonExtractor final : public StreamExtractor<Span> {
 public:
  // An unfinished value may hold at most this many bytes; past it the stream fails instead of
  // buffering without bound (a stray bracket would otherwise keep the whole reply).
  static constexpr std::size_t kMaxBuffered = 16u << 20;

  Result<std::vector<Span>, LlmError> push(std::string_view piece) override;

  const std::string& buffer() const { return buffer_; }
  std::uint64_t offset() const { return offset_; }
  // The text of a span returned by the last push.
  std::string_view text(const Span& span) const;

 private:
  std::string buffer_;
  std::uint64_t offset_ = 0;
  std::vector<std::pair<char, std::size_t>> stack_;
  std::size_t scan_pos_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool overflowed_ = false;
};

}  // namespace velm::react::llm
