// Which kind of HTTP failure a libcurl result code stands for.
#pragma once

#include <curl/curl.h>

#include "react/llm/http/http_error.hpp"

namespace velm::http {

HttpErrorKind error_kind_of(CURLcode code);

}  // namespace velm::http
