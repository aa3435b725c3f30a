// The HTTP side shared by every LLM call: the POST with the bearer key, reading a reply body,
// and the texts of failed calls. No text made here holds the API key.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/http/http_request.hpp"
#include "react/llm/http/http_stream.hpp"
#include "react/llm/providers/vendor_endpoint.hpp"

namespace velm::react::llm::providers {

namespace asio = boost::asio;

enum class ReplyForm { Whole, EventStream };

// POST {base_url}{path} (the path before the base URL's query string, if it has one) with the
// authorization and content-type fields, in that order, and for event streams the Accept field
// and the endpoint's idle limit.
http::HttpRequest json_post(const VendorEndpoint& endpoint, std::string_view path, std::string body, ReplyForm form);

inline bool is_success(int status) { return status >= 200 && status <= 299; }

// The rest of the body, as it came, within the endpoint's body limit.
asio::awaitable<Result<std::string, http::HttpError>> read_body(http::HttpStream& reply,
                                                                const VendorEndpoint& endpoint);

// "HTTP {}: {}" with the status and the body as text (invalid UTF-8 replaced; empty when the
// body cannot be read or passes the endpoint's limit), without the endpoint's key and the
// credentials of its base URL.
asio::awaitable<std::string> status_failure(http::HttpStream& reply, const VendorEndpoint& endpoint);

// The text with every occurrence of the key replaced: services may echo a rejected key. A key
// shorter than http::kShortestSecret is a placeholder and stays.
std::string without_key(std::string text, std::string_view api_key);

}  // namespace velm::react::llm::providers
