// What every vendor client holds: its own model, one HTTP client, and the service's base URL and
// API key, shared by concurrent calls and by the reader tasks of streamed replies.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "react/llm/http/http_client.hpp"

namespace velm::react::llm::providers {

struct VendorOptions {
  // A streamed reply that delivers no byte for this long ends with an error. Longer than the
  // engine's own per-call limit, so it only ends streams that nobody bounds otherwise.
  std::chrono::milliseconds stream_idle_timeout = std::chrono::minutes(5);
  // A whole reply body, and the body of a failed call, may hold at most this many bytes: a
  // larger or endless one fails the call instead of growing without end.
  std::size_t max_body_bytes = 64u << 20;
};

struct VendorEndpoint {
  std::string model;  // sent when a request names none
  std::shared_ptr<const http::HttpClient> client;
  std::shared_ptr<const std::string> base_url;  // used verbatim before "/chat/completions" or "/responses"
  std::shared_ptr<const std::string> api_key;   // the bearer token
  VendorOptions options;

  static VendorEndpoint make(std::string base_url, std::string model, std::string api_key, VendorOptions options = {});
};

}  // namespace velm::react::llm::providers
