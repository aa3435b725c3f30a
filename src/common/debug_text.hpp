// The structural "debug" rendering of strings: double-quoted, with \\ \" \t \r \n \0 escapes
// and \u{hex} for characters that are not printable or that combine with the one before.
#pragma once

#include <string>
#include <string_view>

namespace velm {

std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace velm
