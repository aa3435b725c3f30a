// Taking the final answer out of a reply's text.
#pragma once

#include <string>
#include <string_view>

namespace velm::react {

inline constexpr std::string_view kFinalAnswerMarker = "Final Answer:";

// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// What follows the first marker, trimmed; the whole text, untouched, when there is no marker.
std::string extract_final_answer(std::string_view text);

}  // namespace velm::react
