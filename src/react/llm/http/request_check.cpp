/*
 * Validates a request before it reaches libcurl. The URL must parse through libcurl's URL API and
 * have the scheme http or https, and every header name must be a token and every value free of
 * control characters. The first problem found is returned, and any URL text in a message goes
 * through loggable_url.
 */
#include "react/llm/http/request_check.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "react/llm/http/curl_handles.hpp"
#include "react/llm/http/secret_text.hpp"

namespace velm::http {
namespace {

HttpError invalid(std::string detail) { return {HttpErrorKind::InvalidRequest, std::move(detail)}; }

std::optional<HttpError> check_url(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed) return invalid("out of memory");
  // The URL in the message passes through loggable_url, so its user part and query are shown
  // redacted.
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return invalid(fmt::format("URL {:?} does not parse: {}", loggable_url(url), curl_url_strerror(rc)));
  char* scheme = nullptr;
  // The scheme string must be freed with curl_free. If the get fails, scheme stays null, counts as
  // empty, and the URL is refused.
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const std::string_view s = scheme ? scheme : "";
  const bool web = s == "http" || s == "https";
  curl_free(scheme);
  if (!web) return invalid(fmt::format("URL {:?} is not http or https", loggable_url(url)));
  return std::nullopt;
}

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  // Along with letters and digits, so "x-api-key" passes while "bad name" and "a:b" fail.
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kMarks.find(char(c)) != std::string_view::npos;
}

// Accepts tab and every byte from space upward except DEL, so bytes of 0x80 and above pass while
// CR and LF fail.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

std::optional<HttpError> check_header(const HttpHeader& h) {
  // An empty name fails as well.
  if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), is_token_char))
    return invalid(fmt::format("header name {:?} is not a token", h.name));
  // The value is left out of the text: it may be a key.
  if (!std::all_of(h.value.begin(), h.value.end(), is_value_char))
    return invalid(fmt::format("header {} holds a control character", h.name));
  return std::nullopt;
}

}  // namespace

std::optional<HttpError> check_request(const HttpRequest& request) {
  // The URL is checked first and then the headers in order, and only the first failure is
  // returned.
  if (auto e = check_url(request.url)) return e;
  for (const auto& h : request.headers)
    if (auto e = check_header(h)) return e;
  return std::nullopt;
}

}  // namespace velm::http
