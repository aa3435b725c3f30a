// Run counters of an agent, shared by the agent and its clones so their runs add up in one
// record. Nothing reads them back yet; `snapshot` is there for callers and tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace velm::agent {

struct Metrics {
  std::uint64_t run_count = 0;
  std::uint64_t llm_error_count = 0;
  std::uint64_t tool_call_count = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::chrono::nanoseconds total_duration{0};
  std::chrono::nanoseconds llm_duration{0};
  friend bool operator==(const Metrics&, const Metrics&) = default;
};

class MetricsCollector {
 public:
  // Durations below zero count as zero.
  void record_call(std::chrono::nanoseconds total, std::chrono::nanoseconds llm, std::uint64_t input_tokens,
                   std::uint64_t output_tokens);
  void record_llm_error();
  void record_tool_calls(std::uint64_t count);

  Metrics snapshot() const;

 private:
  mutable std::mutex mutex_;
  Metrics metrics_;
};

}  // namespace velm::agent
