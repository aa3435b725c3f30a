/*
 * Builds and reads the HTTP exchanges of vendor calls. json_post turns an endpoint into a POST
 * request, read_body reads a reply within the endpoint's byte limit, and status_failure turns a
 * reply into an error text. That error text passes through without_key and
 * http::without_url_secrets, which blank the API key and the base URL's credentials out of it.
 */
#include "react/llm/providers/service_call.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "react/llm/http/secret_text.hpp"
#include "react/llm/http/status_text.hpp"

namespace velm::react::llm::providers {

http::HttpRequest json_post(const VendorEndpoint& endpoint, std::string_view path, std::string body, ReplyForm form) {
  http::HttpRequest request;
  request.method = http::HttpMethod::Post;
  // The path goes before a query the base URL carries (a key or an API version).
  const std::string_view base = *endpoint.base_url;
  const std::size_t query = std::min(base.find('?'), base.size());
  request.url = fmt::format("{}{}{}", base.substr(0, query), path, base.substr(query));
  request.headers = {http::bearer_authorization(*endpoint.api_key), {"Content-Type", "application/json"}};
  if (form == ReplyForm::EventStream) {
    request.headers.push_back({"Accept", "text/event-stream"});
    // Only streamed replies get the idle limit; whole replies leave request.timeouts as
    // default-constructed.
    request.timeouts.idle = endpoint.options.stream_idle_timeout;
  }
  request.body = std::move(body);
  return request;
}

asio::awaitable<Result<std::string, http::HttpError>> read_body(http::HttpStream& reply,
                                                                const VendorEndpoint& endpoint) {
  return reply.read_all(endpoint.options.max_body_bytes);
}

asio::awaitable<std::string> status_failure(http::HttpStream& reply, const VendorEndpoint& endpoint) {
  auto body = co_await read_body(reply, endpoint);
  // A failed or over-limit read yields an empty text, so the message still carries the status.
  const std::string text = body ? utf8::repair(*body) : std::string();
  // The key is blanked first, then the secrets of the base URL.
  const std::string shown = http::without_url_secrets(without_key(text, *endpoint.api_key), *endpoint.base_url);
  co_return fmt::format("HTTP {}: {}", http::status_text(reply.status()), shown);
}

std::string without_key(std::string text, std::string_view api_key) { return http::blank_out(std::move(text), api_key); }

}  // namespace velm::react::llm::providers
