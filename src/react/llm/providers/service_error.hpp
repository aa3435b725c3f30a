// The error object that LLM services send in place of a reply or inside a stream:
// {"error": {"message": "...", ...}} or {"error": "..."}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::react::llm {

// The service's message when the text is such an error object; none otherwise.
std::optional<std::string> service_error_message(std::string_view json_text);

}  // namespace velm::react::llm
