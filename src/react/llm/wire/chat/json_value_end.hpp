// Follows a JSON text as it grows piece by piece and says when it may hold one whole value, so
// that the text is read only then: after the outermost bracket closes, after a string's closing
// quote, or after the last letter of a literal. A bare number never counts, since more digits
// may follow. Each byte is looked at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace velm::react::llm::chat {

class JsonValueEnd {
 public:
  // The text grew by `piece`.
  void feed(std::string_view piece);
  bool may_be_whole() const;

 private:
  char first_ = 0;  // the first byte that is not a blank
  char last_ = 0;   // the last byte that is not a blank
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
};

}  // namespace velm::react::llm::chat
