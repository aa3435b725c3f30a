#include "agent/tools/command_screen.hpp"

#include <array>

#include "common/utf8.hpp"

namespace velm::agent::tools {

namespace {

constexpr std::array<std::string_view, 12> kDestructive = {
    "rm -rf", "rm -r",  "rm -f",           "del ",        "format",           "mkfs",
    "dd if=", "shred",  "git push --force", "git push -f", "git reset --hard", "git clean -fd",
};
constexpr std::array<std::string_view, 7> kElevated = {
    "sudo", "su -", "chmod 777", "chown root", "kill -9", "killall", ":(){ :|:& };:",
};

// Lower-cases as far as the patterns can tell: every pattern is ASCII, and the only non-ASCII
// character whose lower case is plain ASCII is the Kelvin sign (U+212A, lower case "k").
std::string lower_for_matching(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t cp = 0;
    std::size_t length = utf8::decode(text, at, cp);
    if (length == 3 && cp == U'\u212A') {
      lower.push_back('k');
      at += length;
      continue;
    }
    char c = text[at++];
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lower;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& patterns) {
  for (std::string_view pattern : patterns) {
    if (text.find(pattern) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> screen_command(std::string_view command) {
  const std::string lower = lower_for_matching(command);
  if (contains_any(lower, kDestructive)) return "Destructive command blocked by security policy";
  if (contains_any(lower, kElevated)) return "Elevated privilege command blocked by security policy";
  return std::nullopt;
}

}  // namespace velm::agent::tools
