// Which kind of HTTP failure a libcurl result code stands for. libcurl reports a proxy that
// refused the tunnel as a receive error; the status of the proxy's answer tells them apart.
#pragma once

#include <curl/curl.h>

#include "react/llm/http/http_error.hpp"

namespace velm::http {

HttpErrorKind error_kind_of(CURLcode code, long proxy_connect_status = 0);

}  // namespace velm::http
