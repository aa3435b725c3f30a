// A status code as it is shown in error texts: "429 Too Many Requests", or
// "599 <unknown status code>" for a code without a standard reason phrase.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::http {

std::optional<std::string_view> reason_phrase(int status);
std::string status_text(int status);

}  // namespace velm::http
