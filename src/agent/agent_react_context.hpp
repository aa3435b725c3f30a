// A run's context: the tools and skills the model is told about. The request builders read it;
// the engine adds its own tools ("load_skill") through add_tool.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "react/engine/react_session.hpp"

namespace velm::agent {

class AgentReactContext final : public react::ReactContext {
 public:
  AgentReactContext(std::string system_prompt, std::vector<react::LlmTool> tools, std::vector<react::Skill> skills)
      : system_prompt_(std::move(system_prompt)), tools_(std::move(tools)), skills_(std::move(skills)) {}

  // A tool whose name is listed already is dropped.
  void add_tool(react::LlmTool tool) override;
  std::span<const react::LlmTool> tools() const override { return tools_; }
  std::span<const react::Skill> skills() const override { return skills_; }
  std::span<const react::Rule> rules() const override { return rules_; }
  std::span<const react::Instruction> instructions() const override { return instructions_; }
  // The agent's name; no request builder reads it.
  const std::string& system_prompt() const { return system_prompt_; }

 private:
  std::string system_prompt_;
  std::vector<react::LlmTool> tools_;
  std::vector<react::Skill> skills_;
  std::vector<react::Rule> rules_;
  std::vector<react::Instruction> instructions_;
};

}  // namespace velm::agent
