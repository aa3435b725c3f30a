/*
 * Turns an HttpErrorKind into text. lead gives the phrase that display puts before the detail, and
 * kind_name gives the enumerator spelled as in code.
 */
#include "react/llm/http/http_error.hpp"

#include <fmt/format.h>

namespace velm::http {
namespace {

std::string_view lead(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::InvalidRequest: return "invalid request";
    case HttpErrorKind::Connect: return "connection refused or unreachable";
    case HttpErrorKind::Reset: return "connection reset or closed early, service unavailable";
    case HttpErrorKind::Timeout: return "timed out";
    case HttpErrorKind::Tls: return "TLS failure";
    case HttpErrorKind::Proxy: return "proxy failure";
    case HttpErrorKind::TooLarge: return "reply too large";
    case HttpErrorKind::Cancelled: return "cancelled";
    case HttpErrorKind::Other: return "transfer failed";
  }
  // Reached only with a value outside the enumerators, such as one cast from an integer, and it
  // gives the same text as Other.
  return "transfer failed";
}

}  // namespace

// For example, {Timeout, "x"} shows as "timed out: x".
std::string HttpError::display() const { return fmt::format("{}: {}", lead(kind), detail); }

// Unlike lead, this returns the bare enumerator name, so TooLarge gives "TooLarge".
std::string_view kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::InvalidRequest: return "InvalidRequest";
    case HttpErrorKind::Connect: return "Connect";
    case HttpErrorKind::Reset: return "Reset";
    case HttpErrorKind::Timeout: return "Timeout";
    case HttpErrorKind::Tls: return "Tls";
    case HttpErrorKind::Proxy: return "Proxy";
    case HttpErrorKind::TooLarge: return "TooLarge";
    case HttpErrorKind::Cancelled: return "Cancelled";
    case HttpErrorKind::Other: return "Other";
  }
  return "Other";
}

}  // namespace velm::http
