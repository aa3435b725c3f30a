// Server-sent events read piece by piece as the body arrives: lines end at "\r\n", "\n" or
// "\r"; "data" lines of one event are joined with "\n"; an empty line ends the event; comments
// and the other fields are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm::agent::mcp {

class SseParser {
 public:
  // The data of every event that this piece completed, in order. Events whose data is empty
  // are not reported.
  std::vector<std::string> push(std::string_view piece);
  // At the end of the body: the data of an event that its last line left open, if any.
  std::vector<std::string> finish();

 private:
  void on_line(std::string_view line, std::vector<std::string>& out);
  void dispatch(std::vector<std::string>& out);

  std::string line_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;  // a "\n" right after "\r" ends no further line
};

}  // namespace velm::agent::mcp
