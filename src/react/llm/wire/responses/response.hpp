// A reply in the Responses wire format and its token usage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/wire/responses/item.hpp"

namespace velm::react::llm::responses {

struct ResponsesUsage {
  std::uint32_t input_tokens = 0;
  std::optional<Json> input_tokens_details;
  std::uint32_t output_tokens = 0;
  std::optional<Json> output_tokens_details;
  std::uint32_t total_tokens = 0;
  friend bool operator==(const ResponsesUsage&, const ResponsesUsage&) = default;
};

struct ResponsesResponse {
  std::string id;
  std::string object;
  std::uint64_t created_at = 0;
  std::string status;
  std::string model;
  std::vector<ResponsesItem> output;
  std::optional<ResponsesUsage> usage;
  friend bool operator==(const ResponsesResponse&, const ResponsesResponse&) = default;
};

// Reads a reply body. A body that is no reply fails as the client's decode error ("error
// decoding response body"); a reply whose status is "failed" fails with the service's message.
Result<ResponsesResponse, LlmError> read_responses_reply(std::string_view body);

}  // namespace velm::react::llm::responses

namespace velm::record {

template <>
struct RecordSpec<react::llm::responses::ResponsesUsage> {
  using R = react::llm::responses::ResponsesUsage;
  static constexpr std::string_view name = "struct ResponsesUsage";
  static constexpr std::array members{
      field<&R::input_tokens>("input_tokens"),
      field<&R::input_tokens_details>("input_tokens_details", Presence::Defaulted),
      field<&R::output_tokens>("output_tokens"),
      field<&R::output_tokens_details>("output_tokens_details", Presence::Defaulted),
      field<&R::total_tokens>("total_tokens"),
  };
};

template <>
struct RecordSpec<react::llm::responses::ResponsesResponse> {
  using R = react::llm::responses::ResponsesResponse;
  static constexpr std::string_view name = "struct ResponsesResponse";
  static constexpr std::array members{
      field<&R::id>("id"),
      field<&R::object>("object"),
      field<&R::created_at>("created_at"),
      field<&R::status>("status"),
      field<&R::model>("model"),
      field<&R::output>("output", Presence::Defaulted),
      field<&R::usage>("usage", Presence::Defaulted),
  };
};

}  // namespace velm::record
