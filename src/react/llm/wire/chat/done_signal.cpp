/*
 * Finds the SSE end marker in streamed text. Each newline-separated line is trimmed of Unicode
 * white space, a leading "data:" is cut off and the rest trimmed again, and a match with "[DONE]"
 * ends the search.
 */
#include "react/llm/wire/chat/done_signal.hpp"

#include "common/utf8.hpp"

namespace velm::react::llm::chat {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  char32_t c;
  while (!s.empty()) {
    const std::size_t len = utf8::decode(s, 0, c);
    if (len == 0 || !is_unicode_space(c)) break;
    s.remove_prefix(len);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  char32_t c;
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const std::size_t len = utf8::decode(s, start, c);
    // Stops at a tail that is not exactly one decodable character, so malformed bytes are never
    // trimmed.
    if (len != s.size() - start || !is_unicode_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace

bool sse_has_done_signal(std::string_view text) {
  constexpr std::string_view kData = "data:";
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Trimming also removes the carriage return of a CRLF line ending, since 0x0D lies in the
    // white-space range.
    line = trim(line);
    if (line.starts_with(kData)) line = trim(line.substr(kData.size()));
    if (line == "[DONE]") return true;
  }
  return false;
}

}  // namespace velm::react::llm::chat
