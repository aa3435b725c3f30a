/*
 * Trims Unicode white space from both ends of UTF-8 text, and takes the final answer from after
 * its marker.
 */
#include "react/engine/final_answer.hpp"

#include "common/utf8.hpp"

namespace velm::react {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character at pos, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  char32_t c = 0;
  const std::size_t length = utf8::decode(text, pos, c);
  return length > 0 && is_white_space(c) ? length : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = text.empty() ? 0 : white_space_at(text, 0)) text.remove_prefix(length);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = white_space_at(text, start);
    if (length == 0 || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string extract_final_answer(std::string_view text) {
  const std::size_t at = text.find(kFinalAnswerMarker);
  if (at == std::string_view::npos) return std::string(text);
  // Only the tail after the marker is trimmed. Example: "x Final Answer:  42\n" gives "42".
  return std::string(trim_white_space(text.substr(at + kFinalAnswerMarker.size())));
}

}  // namespace velm::react
