// How deep configuration values may nest, one rule for every format and for the merge: copying,
// converting and merging values recurse, so a file nested without bound would exhaust the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace velm::config {

// Arrays and objects (tables, mappings) inside one another, the outermost one included.
inline constexpr std::size_t kMaxNesting = 128;

// "nesting deeper than 128 levels ({where})"
std::string nesting_error(std::string_view where);

// The line of the first bracket of a JSON text that opens past the limit; none when the text
// stays within it. Brackets inside strings do not count; the text need not be valid.
std::optional<std::size_t> json_text_too_deep(std::string_view text);

// The same for a TOML text, counting what each construct adds: the root table, the parts of
// table headers and dotted keys, arrays and inline tables.
std::optional<std::size_t> toml_text_too_deep(std::string_view text);

// Whether a value nests past the limit; walks it without recursion.
bool nests_too_deep(const Json& value);

}  // namespace velm::config
