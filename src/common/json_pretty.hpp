// Re-indents compact JSON text without reordering anything: two spaces per level, one member
// or element per line, ": " after keys, "[]" and "{}" for empty containers, no final newline.
#pragma once

#include <string>
#include <string_view>

namespace velm {

// `compact` must hold no white space outside strings, as JsonWriter writes it.
std::string pretty_json(std::string_view compact);

}  // namespace velm
