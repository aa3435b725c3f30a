/*
 * Builds the shared system text from a persona and the context. append_section writes a header and
 * then one line per entry, and append_system_sections calls it for skills, rules and instructions
 * in that order, after the persona line. A section with no entries is left out entirely, header
 * included.
 */
#include "react/llm/providers/system_text.hpp"

#include <fmt/format.h>

namespace velm::react::llm::providers {
namespace {

// The entries' lines joined with line breaks, inside the section's frame.
template <class Entries, class Line>
void append_section(std::string& out, std::string_view header, const Entries& entries, Line line) {
  if (entries.empty()) return;
  out += header;
  bool first = true;
  for (const auto& entry : entries) {
    // Line breaks go only between entries, so the last line's break comes from the append after
    // the loop; for example, rules "a" and "b" give "You should follow below rules:\na\nb\n".
    if (!first) out += '\n';
    first = false;
    out += line(entry);
  }
  out += '\n';
}

}  // namespace

void append_system_sections(std::string& out, const std::optional<std::string>& persona, const ReactContext& context) {
  // An empty persona still writes "Persona: \n"; only a missing persona writes nothing.
  if (persona) out += fmt::format("Persona: {}\n", *persona);
  append_section(out, "Available Skills (call load_skill to read instructions when needed):\n", context.skills(),
                 [](const Skill& s) { return fmt::format("- {}: {}", s.name, s.description); });
  append_section(out, "You should follow below rules:\n", context.rules(), [](const Rule& r) { return r.text; });
  append_section(out, "Instructions:\n", context.instructions(),
                 [](const Instruction& i) { return fmt::format("- {}: {}", i.name, i.description); });
}

}  // namespace velm::react::llm::providers
