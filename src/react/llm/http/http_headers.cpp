/*
 * Provides a case-insensitive lookup of header fields, the bearer authorization field, and a
 * single log line that hides the values of credential fields.
 */
#include "react/llm/http/http_headers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace velm::http {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false when the lengths differ. Only ASCII A to Z are
  // folded, so "Content-Type" matches "content-type", while every other byte must match exactly.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// These are compared through same_name, so "Authorization" and "PROXY-AUTHORIZATION" count as
// well.
constexpr std::array<std::string_view, 2> kCredentialFields = {"authorization", "proxy-authorization"};

bool is_credential(std::string_view name) {
  return std::any_of(kCredentialFields.begin(), kCredentialFields.end(),
                     [&](std::string_view field) { return same_name(field, name); });
}

}  // namespace

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return h.value;
  return std::nullopt;
}

HttpHeader bearer_authorization(std::string_view api_key) {
  return {"authorization", fmt::format("Bearer {}", api_key)};
}

std::string loggable(const HttpHeaders& headers) {
  std::string line;
  for (const auto& h : headers) {
    if (!line.empty()) line += ", ";
    line += fmt::format("{}: {}", h.name, is_credential(h.name) ? "[redacted]" : h.value);
  }
  return line;
}

}  // namespace velm::http
