/*
 * Converts TOML text to JSON. A depth check runs on the raw text first, then toml++ parses it and
 * the tree is converted recursively, tables to objects and arrays to arrays. A parse error becomes
 * a message with the line and column where it begins.
 */
#include <cstdint>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/format_readers.hpp"
#include "config/nesting.hpp"

namespace velm::config {
namespace {

Json to_json(const toml::node& node);

Json table_to_json(const toml::table& table) {
  Json out = Json::object();
  // Each key is copied into a std::string. Nested values go through to_json, which recurses once
  // per level.
  for (const auto& [key, value] : table) out[std::string(key.str())] = to_json(value);
  return out;
}

Json array_to_json(const toml::array& array) {
  Json out = Json::array();
  for (const auto& element : array) out.push_back(to_json(element));
  return out;
}

template <class T>
std::string toml_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Json to_json(const toml::node& node) {
  return node.visit([](const auto& value) -> Json {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, toml::table>) {
      return table_to_json(value);
    } else if constexpr (std::is_same_v<T, toml::array>) {
      return array_to_json(value);
    } else if constexpr (std::is_same_v<T, toml::value<std::int64_t>>) {
      const std::int64_t n = value.get();
      // Non-negative integers become unsigned JSON numbers and negative ones stay signed, the same
      // split the YAML reader makes for decimal integers. For example, 5 becomes unsigned 5 and -5
      // becomes signed -5.
      if (n >= 0) return static_cast<std::uint64_t>(n);
      return n;
    } else if constexpr (std::is_same_v<T, toml::value<toml::date>> || std::is_same_v<T, toml::value<toml::time>> ||
                         std::is_same_v<T, toml::value<toml::date_time>>) {
      // Dates, times and date-times have no JSON type, so they become the text toml++ writes for
      // them.
      return toml_text(value);
    } else {
      return value.get();  // string, double or bool
    }
  });
}

}  // namespace

Result<Json, std::string> toml_to_json(std::string_view text, std::string_view path) {
  // The parser has no depth limit of its own for dotted keys.
  if (auto line = toml_text_too_deep(text)) return err(nesting_error(fmt::format("line {}", *line)));
  try {
    return table_to_json(toml::parse(text, path));
  } catch (const toml::parse_error& e) {
    return err(fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line,
                           e.source().begin.column));
  }
}

}  // namespace velm::config
