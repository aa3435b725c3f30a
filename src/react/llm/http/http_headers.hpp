// Header fields in the order they are sent or were received.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::http {

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

using HttpHeaders = std::vector<HttpHeader>;

// The first field of that name, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

// The "authorization" field that carries an API key as a bearer token.
HttpHeader bearer_authorization(std::string_view api_key);

// The fields as one line for logs, with the values of credential fields replaced.
std::string loggable(const HttpHeaders& headers);

}  // namespace velm::http
