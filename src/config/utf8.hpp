// Kept for the logging set-up, which checks names with it; new code uses common/utf8.hpp.
#pragma once

#include <string_view>

#include "common/utf8.hpp"

namespace velm::config {

inline bool is_valid_utf8(std::string_view text) { return utf8::first_invalid(text) == std::string_view::npos; }

}  // namespace velm::config
