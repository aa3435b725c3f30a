// Server-sent events read piece by piece as the body arrives: lines end at "\r\n", "\n" or
// "\r"; "data" lines of one event are joined with "\n"; an empty line ends the event; comments
// and the other fields are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velm::agent::mcp {

// Why the parser stopped: an event or a line passed the bound.
struct SseTooLarge {
  std::size_t limit = 0;
  std::string display() const;
};

class SseParser {
 public:
  using Events = Result<std::vector<std::string>, SseTooLarge>;

  explicit SseParser(std::size_t max_event_bytes) : limit_(max_event_bytes) {}

  // The data of every event that this piece completed, in order. Events whose data is empty
  // are not reported.
  Events push(std::string_view piece);
  // At the end of the body: the data of an event that its last line left open, if any.
  Events finish();

 private:
  void on_line(std::string_view line, std::vector<std::string>& out);
  void dispatch(std::vector<std::string>& out);
  // Fails the parser for good and lets go of what it held.
  Events too_large();

  std::size_t limit_;
  bool too_large_ = false;
  std::string line_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;  // a "\n" right after "\r" ends no further line
};

}  // namespace velm::agent::mcp
