#include "agent/mcp/sse_parser.hpp"

namespace velm::agent::mcp {

std::vector<std::string> SseParser::push(std::string_view piece) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c != '\n' && c != '\r') {
      after_cr_ = false;
      continue;
    }
    if (c == '\n' && after_cr_ && i == start && line_.empty()) {
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    after_cr_ = c == '\r';
    if (line_.empty()) {
      on_line(piece.substr(start, i - start), out);
    } else {
      line_.append(piece.substr(start, i - start));
      on_line(line_, out);
      line_.clear();
    }
    start = i + 1;
  }
  line_.append(piece.substr(start));
  return out;
}

std::vector<std::string> SseParser::finish() {
  std::vector<std::string> out;
  if (!line_.empty()) {
    on_line(line_, out);
    line_.clear();
  }
  dispatch(out);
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
  if (has_data_) data_.push_back('\n');
  data_.append(value);
  has_data_ = true;
}

void SseParser::dispatch(std::vector<std::string>& out) {
  if (!data_.empty()) out.push_back(std::move(data_));
  data_.clear();
  has_data_ = false;
}

}  // namespace velm::agent::mcp
