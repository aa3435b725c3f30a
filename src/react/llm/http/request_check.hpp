// Refuses a request before anything is sent: a URL that is not absolute http or https, or a
// header that would not survive the wire (a control character could smuggle in a second line).
#pragma once

#include <optional>

#include "react/llm/http/http_error.hpp"
#include "react/llm/http/http_request.hpp"

namespace velm::http {

std::optional<HttpError> check_request(const HttpRequest& request);

}  // namespace velm::http
