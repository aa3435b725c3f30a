// The sections of the system text that both wire formats send: the persona, then the
// context's skills, rules and instructions, each section ending with a line break.
#pragma once

#include <optional>
#include <string>

#include "react/engine/react_session.hpp"

namespace velm::react::llm::providers {

// Appends "Persona: {}\n" (also for an empty persona) and the context's non-empty sections.
void append_system_sections(std::string& out, const std::optional<std::string>& persona, const ReactContext& context);

}  // namespace velm::react::llm::providers
