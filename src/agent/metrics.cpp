/*
 * Each record method takes the one mutex before changing the shared record, so runs of an agent
 * and its clones that finish at once add into it without lost updates. `snapshot` copies the whole
 * record under the same lock, so its fields always agree with each other.
 */
#include "agent/metrics.hpp"

#include <algorithm>

namespace velm::agent {

void MetricsCollector::record_call(std::chrono::nanoseconds total, std::chrono::nanoseconds llm,
                                   std::uint64_t input_tokens, std::uint64_t output_tokens) {
  const std::chrono::nanoseconds zero{0};
  std::lock_guard lock(mutex_);
  metrics_.run_count += 1;
  metrics_.total_duration += std::max(total, zero);
  metrics_.llm_duration += std::max(llm, zero);
  metrics_.input_tokens += input_tokens;
  metrics_.output_tokens += output_tokens;
}

void MetricsCollector::record_llm_error() {
  std::lock_guard lock(mutex_);
  metrics_.llm_error_count += 1;
}

void MetricsCollector::record_tool_calls(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  metrics_.tool_call_count += count;
}

Metrics MetricsCollector::snapshot() const {
  std::lock_guard lock(mutex_);
  // Returned by value: the copy is taken while locked, so later records do not change it.
  return metrics_;
}

}  // namespace velm::agent
