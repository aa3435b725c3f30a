// The asynchronous HTTP client. Every client shares the runtime's one multi handle, so a copy
// is cheap and concurrent requests need no thread each.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "react/llm/http/http_client_settings.hpp"
#include "react/llm/http/http_error.hpp"
#include "react/llm/http/http_request.hpp"
#include "react/llm/http/http_response.hpp"
#include "react/llm/http/http_stream.hpp"

namespace velm::http {

class HttpClient {
 public:
  HttpClient() : HttpClient(HttpClientSettings::from_environment()) {}
  explicit HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

  // The whole reply. Any status is a reply; only transport failures are errors.
  boost::asio::awaitable<Result<HttpResponse, HttpError>> request(HttpRequest request) const;

  // Returns once the head has arrived; the body follows through the stream.
  boost::asio::awaitable<Result<HttpStream, HttpError>> stream(HttpRequest request) const;

 private:
  HttpClientSettings settings_;
};

}  // namespace velm::http
