/*
 * Tests for MetricsCollector: recorded call durations sum exactly, with a negative LLM duration
 * counted as zero. Counts recorded at the same time from several threads all reach the snapshot,
 * with none lost.
 */
#include "agent/metrics.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velm::agent {
namespace {

using namespace std::chrono_literals;

TEST(MetricsCollector, DurationsCarryIntoSecondsAndNegativeOnesCountAsZero) {
  MetricsCollector metrics;
  metrics.record_call(600ms, 400ms, 10, 5);
  // The -3s LLM duration adds nothing, so llm_duration stays at 400ms while total_duration becomes
  // 600ms + 600ms = 1s 200ms.
  metrics.record_call(600ms, -3s, 1, 2);
  Metrics m = metrics.snapshot();
  EXPECT_EQ(m.run_count, 2u);
  EXPECT_EQ(m.total_duration, 1s + 200ms);
  EXPECT_EQ(m.llm_duration, 400ms);
  EXPECT_EQ(m.input_tokens, 11u);
  EXPECT_EQ(m.output_tokens, 7u);
}

TEST(MetricsCollector, CountsFromManyThreadsAddUp) {
  MetricsCollector metrics;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        metrics.record_call(1ns, 1ns, 1, 1);
        metrics.record_llm_error();
        metrics.record_tool_calls(2);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Metrics m = metrics.snapshot();
  // Eight threads times 1000 rounds give 8000 calls and 8000 errors, and two tool calls per round
  // give 16000.
  EXPECT_EQ(m.run_count, 8000u);
  EXPECT_EQ(m.llm_error_count, 8000u);
  EXPECT_EQ(m.tool_call_count, 16000u);
  EXPECT_EQ(m.total_duration, 8000ns);
}

}  // namespace
}  // namespace velm::agent
