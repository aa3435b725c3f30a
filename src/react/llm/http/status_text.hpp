// A status code as it is shown in error texts: "429 Too Many Requests", or
// "599 <unknown status code>" for a code without a standard reason phrase.
#pragma once

#include <string>

namespace velm::http {

std::string status_text(int status);

}  // namespace velm::http
