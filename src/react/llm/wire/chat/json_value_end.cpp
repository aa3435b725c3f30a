/*
 * Tracks a growing JSON text byte by byte. String and escape state keep quoted brackets from
 * counting, depth counts open brackets, and once everything is closed the first and last non-blank
 * bytes decide whether the text may be one whole value.
 */
#include "react/llm/wire/chat/json_value_end.hpp"

namespace velm::react::llm::chat {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void JsonValueEnd::feed(std::string_view piece) {
  for (const char c : piece) {
    if (!is_blank(c)) {
      if (!first_) first_ = c;
      last_ = c;
    }
    if (escape_) {
      escape_ = false;
    } else if (in_string_) {
      if (c == '\\') escape_ = true;
      else if (c == '"') in_string_ = false;
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && depth_ > 0) {
      --depth_;
    }
  }
}

bool JsonValueEnd::may_be_whole() const {
  if (in_string_ || depth_ > 0) return false;
  switch (first_) {
    case '{':
    case '[': return last_ == '}' || last_ == ']';
    case '"': return last_ == '"';
    case 't':
    case 'f': return last_ == 'e';
    case 'n': return last_ == 'l';
    default: return false;  // nothing yet, or a number
  }
}

}  // namespace velm::react::llm::chat
