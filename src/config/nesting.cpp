#include "config/nesting.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velm::config {
namespace {

// The index just past a TOML string that starts at `at` (basic or literal, one line or
// several); a one-line string that meets a line end stops before it. Counts the lines passed.
std::size_t skip_toml_string(std::string_view text, std::size_t at, std::size_t& line) {
  const char quote = text[at];
  const std::string_view triple = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
  const bool multiline = text.substr(at, 3) == triple;
  for (std::size_t i = at + (multiline ? 3 : 1); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      if (!multiline) return i;
      ++line;
    } else if (c == '\\' && quote == '"') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
      ++i;
    } else if (c == quote && (!multiline || text.substr(i, 3) == triple)) {
      if (!multiline) return i + 1;
      i += 3;
      while (i < text.size() && text[i] == quote) ++i;  // up to two quotes may end the content
      return i;
    }
  }
  return text.size();
}

// The number of parts of the table header that starts at `at` ("[" or "[["), and the index just
// past it.
std::pair<std::size_t, std::size_t> toml_header(std::string_view text, std::size_t at, std::size_t& line) {
  std::size_t parts = 1;
  std::size_t i = at;
  while (i < text.size() && text[i] == '[') ++i;
  while (i < text.size() && text[i] != ']' && text[i] != '\n') {
    if (text[i] == '"' || text[i] == '\'') {
      i = skip_toml_string(text, i, line);
      continue;
    }
    if (text[i] == '.') ++parts;
    ++i;
  }
  while (i < text.size() && text[i] == ']') ++i;
  return {parts, i};
}

}  // namespace

std::string nesting_error(std::string_view where) {
  return fmt::format("nesting deeper than {} levels ({})", kMaxNesting, where);
}

std::optional<std::size_t> json_text_too_deep(std::string_view text) {
  std::size_t depth = 0;
  std::size_t line = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return line;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> toml_text_too_deep(std::string_view text) {
  struct Open {
    bool inline_table;  // else an array
    std::size_t depth;
  };
  std::vector<Open> open;
  std::size_t table_depth = 1;  // the root table, or the one the last header named
  bool key = true;              // reading a key: at a line's start, or inside an inline table
  std::size_t dots = 0;         // tables the key read so far adds
  std::size_t value_depth = 1;  // depth of what holds the value being read
  std::size_t line = 1;
  const auto holder = [&] { return open.empty() ? table_depth : open.back().depth; };
  const auto after_close = [&] {
    key = false;
    if (!open.empty() && !open.back().inline_table) value_depth = open.back().depth;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\n':
        ++line;
        if (open.empty()) {
          key = true;
          dots = 0;
        }
        break;
      case '#':
        while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        break;
      case '"':
      case '\'':
        i = skip_toml_string(text, i, line) - 1;
        break;
      case '.':
        if (key && holder() + ++dots > kMaxNesting) return line;
        break;
      case '=':
        if (key) {
          key = false;
          value_depth = holder() + dots;
          dots = 0;
        }
        break;
      case '[':
        if (key && open.empty()) {
          const bool of_tables = text.substr(i, 2) == "[[";
          const auto [parts, end] = toml_header(text, i, line);
          table_depth = 1 + parts + (of_tables ? 1 : 0);
          if (table_depth > kMaxNesting) return line;
          key = false;
          i = end - 1;
        } else if (!key) {
          open.push_back({false, value_depth + 1});
          if (open.back().depth > kMaxNesting) return line;
          value_depth = open.back().depth;
        }
        break;
      case '{':
        if (!key) {
          open.push_back({true, value_depth + 1});
          if (open.back().depth > kMaxNesting) return line;
          key = true;
          dots = 0;
        }
        break;
      case ',':
        if (!open.empty() && open.back().inline_table) {
          key = true;
          dots = 0;
        } else if (!open.empty()) {
          value_depth = open.back().depth;
        }
        break;
      case ']':
        if (!key && !open.empty() && !open.back().inline_table) {
          open.pop_back();
          after_close();
        }
        break;
      case '}':
        if (!open.empty() && open.back().inline_table) {
          open.pop_back();
          after_close();
        }
        break;
      default: break;
    }
  }
  return std::nullopt;
}

bool nests_too_deep(const Json& value) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > kMaxNesting) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace velm::config
