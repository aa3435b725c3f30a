// An easy handle set up for one request: URL, method, body, headers, time-outs, certificates.
// The transfer adds its own callbacks.
#pragma once

#include "common/result.hpp"
#include "react/llm/http/curl_handles.hpp"
#include "react/llm/http/http_client_settings.hpp"
#include "react/llm/http/http_error.hpp"
#include "react/llm/http/http_request.hpp"

namespace velm::http {

struct PreparedEasy {
  EasyHandle easy;
  HeaderList headers;  // must outlive the exchange
};

// The handle borrows the request's URL and body: keep the request alive with it.
Result<PreparedEasy, HttpError> prepare_easy(const HttpRequest& request, const HttpClientSettings& settings);

}  // namespace velm::http
