// Recorded replies and streams under tests/fixtures/llm.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velm::react::testing {

inline std::string fixture(const std::string& name) {
  std::ifstream file(std::string(VELM_LLM_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

}  // namespace velm::react::testing
