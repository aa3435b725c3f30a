// What came back: the head alone (streamed form) or the head with the whole body.
#pragma once

#include <string>

#include "react/llm/http/http_headers.hpp"

namespace velm::http {

struct HttpHead {
  int status = 0;
  HttpHeaders headers;  // of the final response, not of interim or proxy responses
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

}  // namespace velm::http
