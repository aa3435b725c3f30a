// Best-effort screening of shell commands: refuses texts that contain one of two fixed lists of
// patterns (destructive commands, privilege escalation). It is a guard against a model's
// obvious mistakes, not a sandbox: a command can always be written so that no pattern matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::agent::tools {

// Why the command is refused, or nothing when no pattern occurs in its lower-cased text.
// Destructive patterns are tested first.
std::optional<std::string> screen_command(std::string_view command);

}  // namespace velm::agent::tools
