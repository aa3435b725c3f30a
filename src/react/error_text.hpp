// The debug-text shapes shared by the error types: Name("quoted text") and Name(Inner(...)).
#pragma once

#include <string>
#include <string_view>

namespace velm::react::error_text {

std::string quoted(std::string_view name, std::string_view payload);
std::string nested(std::string_view name, const std::string& inner_debug);

}  // namespace velm::react::error_text
