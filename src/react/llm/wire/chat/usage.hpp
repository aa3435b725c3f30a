// Token counts of a chat-completions reply; shared by replies, stream chunks and stream tokens.
#pragma once

#include <cstdint>
#include <optional>

#include "common/record.hpp"

namespace velm::react::llm::chat {

// The cached and audio parts of the prompt count, each kept only when the server sends it.
struct PromptTokensDetails {
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> cached_tokens;
  friend bool operator==(const PromptTokensDetails&, const PromptTokensDetails&) = default;
};

struct Usage {
  // Required counts, held as 32-bit unsigned values. total_tokens is taken as sent and is never
  // summed from the other two.
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  friend bool operator==(const Usage&, const Usage&) = default;
};

}  // namespace velm::react::llm::chat

namespace velm::record {

template <>
struct RecordSpec<react::llm::chat::PromptTokensDetails> {
  using R = react::llm::chat::PromptTokensDetails;
  static constexpr std::string_view name = "struct PromptTokensDetails";
  // Both members are Defaulted, so a details object that lacks either count still reads.
  static constexpr std::array members{field<&R::audio_tokens>("audio_tokens", Presence::Defaulted),
                                      field<&R::cached_tokens>("cached_tokens", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::chat::Usage> {
  using R = react::llm::chat::Usage;
  static constexpr std::string_view name = "struct Usage";
  // Only the three counts must be present. A Usage without details reads with that member left
  // empty.
  static constexpr std::array members{
      field<&R::prompt_tokens>("prompt_tokens"),
      field<&R::completion_tokens>("completion_tokens"),
      field<&R::total_tokens>("total_tokens"),
      field<&R::prompt_tokens_details>("prompt_tokens_details", Presence::Defaulted),
  };
};

}  // namespace velm::record
