#include "common/debug_text.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "common/utf8.hpp"

namespace velm {
namespace {

struct Range {
  char32_t lo, hi;
};

constexpr Range kEscaped[] = {
#include "common/unicode_escapes.inc"
};

bool needs_unicode_escape(char32_t cp) {
  // upper_bound finds the first range starting above cp, so only the range before it can hold cp;
  // this needs the table sorted by lo, without overlaps.
  const auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                                   [](char32_t c, const Range& r) { return c < r.lo; });
  return it != std::begin(kEscaped) && cp <= std::prev(it)->hi;
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0xFFFD;
    const std::size_t len = utf8::decode(text, i, cp);
    // A length of 0 still moves on one byte, so the loop always ends; cp is preset to U+FFFD for
    // that case.
    i += len == 0 ? 1 : len;
    switch (cp) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (needs_unicode_escape(cp)) {
      char hex[8];
      // The hex is lowercase with no padding, and eight characters hold any 32-bit value.
      const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(cp), 16).ptr;
      out += "\\u{";
      out.append(hex, end);
      out += '}';
    } else {
      utf8::append(out, cp);
    }
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

}  // namespace velm
