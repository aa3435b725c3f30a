/*
 * Splits a server-sent event stream, fed in pieces split anywhere, into the data of its events. A
 * line ends at \n, \r or \r\n, and a blank line ends an event. Only data lines are kept, joined
 * with \n. Partial lines and data are buffered up to limit_ bytes; passing that sets a flag, and
 * every later push and finish then fails too.
 */
#include "agent/mcp/sse_parser.hpp"

#include <fmt/format.h>

namespace velm::agent::mcp {

std::string SseTooLarge::display() const { return fmt::format("an event passed {} bytes", limit); }

SseParser::Events SseParser::too_large() {
  too_large_ = true;
  line_.clear();
  data_.clear();
  return err(SseTooLarge{limit_});
}

SseParser::Events SseParser::push(std::string_view piece) {
  if (too_large_) return too_large();
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c != '\n' && c != '\r') {
      after_cr_ = false;
      continue;
    }
    // A \n right after a \r that ended a line, even one at the end of the previous piece,
    // completes that \r\n and ends no second line.
    if (c == '\n' && after_cr_ && i == start && line_.empty()) {
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    after_cr_ = c == '\r';
    if (line_.size() + (i - start) > limit_) return too_large();
    if (line_.empty()) {
      on_line(piece.substr(start, i - start), out);
    } else {
      line_.append(piece.substr(start, i - start));
      on_line(line_, out);
      line_.clear();
    }
    // Data that grew past the bound inside on_line fails the push here, and events already found
    // in this piece are dropped with it.
    if (too_large_) return too_large();
    start = i + 1;
  }
  // A line that never ends is held back only up to the bound.
  if (line_.size() + (piece.size() - start) > limit_) return too_large();
  line_.append(piece.substr(start));
  return out;
}

SseParser::Events SseParser::finish() {
  if (too_large_) return too_large();
  std::vector<std::string> out;
  if (!line_.empty()) {
    on_line(line_, out);
    line_.clear();
  }
  // At the end of the stream, data not yet closed by a blank line still forms an event.
  dispatch(out);
  if (too_large_) return too_large();
  return out;
}

void SseParser::on_line(std::string_view line, std::vector<std::string>& out) {
  if (line.empty()) return dispatch(out);
  if (line.front() == ':') return;  // a comment
  std::string_view field = line;
  std::string_view value;
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field != "data") return;
  // The bound counts the \n that joins data lines.
  if (data_.size() + value.size() + (has_data_ ? 1 : 0) > limit_) {
    too_large_ = true;
    return;
  }
  if (has_data_) data_.push_back('\n');
  data_.append(value);
  has_data_ = true;
}

void SseParser::dispatch(std::vector<std::string>& out) {
  // An event with empty data is dropped: "data:" alone gives nothing, while "data:" then "data: x"
  // gives "\nx".
  if (!data_.empty()) out.push_back(std::move(data_));
  data_.clear();
  has_data_ = false;
}

}  // namespace velm::agent::mcp
