// The failure of an HTTP exchange: a small kind to branch on and a text to show. The text
// never holds a header value, so an API key cannot leak through it.
#pragma once

#include <string>
#include <string_view>

namespace velm::http {

enum class HttpErrorKind {
  InvalidRequest,  // bad URL or header; nothing was sent
  Connect,         // resolving or connecting failed
  Reset,           // the connection broke or closed before the reply was whole
  Timeout,         // a connect, total or idle time-out passed
  Tls,             // handshake or certificate failure
  Proxy,           // the proxy could not be used
  TooLarge,        // the reply body passed its limit
  Cancelled,       // the caller gave up
  Other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string detail;  // libcurl's description, or ours

  // "{lead}: {detail}". The leads of connect failures, resets and time-outs carry the words
  // the engine's retry test looks for ("connection refused", "service unavailable", "timed out").
  std::string display() const;
};

std::string_view kind_name(HttpErrorKind kind);

}  // namespace velm::http
