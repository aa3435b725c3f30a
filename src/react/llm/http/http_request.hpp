// One HTTP exchange as the caller describes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "react/llm/http/http_headers.hpp"

namespace velm::http {

enum class HttpMethod { Get, Post, Delete };

// Every limit is off unless set: the client has no time-out of its own.
struct HttpTimeouts {
  std::optional<std::chrono::milliseconds> connect{};
  std::optional<std::chrono::milliseconds> total{};  // the whole exchange, body included
  // No byte received for this long. Time the transfer spends held back because the reader
  // has not taken the pieces already delivered does not count.
  std::optional<std::chrono::milliseconds> idle{};
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Post;
  std::string url;
  HttpHeaders headers;
  std::string body;
  HttpTimeouts timeouts;
  // Limit on the body that HttpClient::request gathers; a stream's reader gives its own.
  std::optional<std::size_t> max_body_bytes;
};

}  // namespace velm::http
