// Entries of a run's context besides its tools: skills the model may load, rules to follow and
// named instructions. The request builders render them into the system text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velm::react {

struct Skill {
  std::string category;
  std::string description;
  std::string name;
  friend bool operator==(const Skill&, const Skill&) = default;
};

struct Rule {
  std::string name;
  std::string text;  // what the model is told
  friend bool operator==(const Rule&, const Rule&) = default;
};

struct Instruction {
  std::string name;
  std::string description;
  std::string content;
  std::optional<std::vector<std::string>> examples;
  friend bool operator==(const Instruction&, const Instruction&) = default;
};

}  // namespace velm::react
