// Keeping secrets out of logs and error texts: an API key a service echoes, and the user part and
// query string of a URL, which may hold credentials.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velm::http {

// Shorter secrets stay in texts: blanking a placeholder such as "k" would garble every word
// holding the letter, and a text that short guards nothing.
inline constexpr std::size_t kShortestSecret = 8;

// The text with every occurrence of the secret replaced by "[redacted]", when the secret is at
// least kShortestSecret bytes long.
std::string blank_out(std::string text, std::string_view secret);

// The URL with its user part and its query string replaced by "[redacted]", whatever their length.
std::string loggable_url(std::string_view url);

// The text with the URL's user part and query string (whole, and each of their pieces) blanked
// out as blank_out does.
std::string without_url_secrets(std::string text, std::string_view url);

}  // namespace velm::http
