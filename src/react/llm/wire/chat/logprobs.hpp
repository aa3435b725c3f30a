// Token log-probabilities of a choice, in replies and stream chunks alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"

namespace velm::react::llm::chat {

// One sampled token with its log-probability. token and logprob are required, and bytes may be
// missing.
struct LogProbContent {
  std::string token;
  // A float holds the value read from the JSON number, so any precision beyond a float's is lost.
  float logprob = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  friend bool operator==(const LogProbContent&, const LogProbContent&) = default;
};

// content may be absent, so a logprobs object without a per-token list still reads, with content
// left empty.
struct LogProbs {
  std::optional<std::vector<LogProbContent>> content;
  friend bool operator==(const LogProbs&, const LogProbs&) = default;
};

}  // namespace velm::react::llm::chat

namespace velm::record {

template <>
struct RecordSpec<react::llm::chat::LogProbContent> {
  using R = react::llm::chat::LogProbContent;
  static constexpr std::string_view name = "struct LogProbContent";
  static constexpr std::array members{field<&R::token>("token"), field<&R::logprob>("logprob"),
                                      field<&R::bytes>("bytes", Presence::Optional)};
};

template <>
struct RecordSpec<react::llm::chat::LogProbs> {
  using R = react::llm::chat::LogProbs;
  static constexpr std::string_view name = "struct LogProbs";
  static constexpr std::array members{field<&R::content>("content", Presence::Optional)};
};

}  // namespace velm::record
