/*
 * Re-indents compact JSON in one pass. String contents are copied verbatim, and newlines and
 * two-space indentation go in around brackets and commas. Two flags track whether the scan is
 * inside a string and whether the last string byte was a backslash.
 */
#include "common/json_pretty.hpp"

namespace velm {

std::string pretty_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2 + 128);
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  auto new_line = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // The escape flag keeps an escaped quote (\") inside a string from ending it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++depth;
        new_line();
        break;
      case '}':
      case ']':
        // Depth drops before the newline so the closer lines up with its opener. For {"a":[1]},
        // the ] sits two spaces in, under "a".
        --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace velm
