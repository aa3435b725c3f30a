#include "react/llm/http/secret_text.hpp"

#include <algorithm>
#include <vector>

namespace velm::http {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

struct UrlSecrets {
  std::size_t user_at = std::string_view::npos;  // where the user part starts, when there is one
  std::string_view user;                          // before the '@', password included
  std::size_t query_at = std::string_view::npos;
  std::string_view query;  // after the '?', up to a fragment
};

// Read by hand rather than by libcurl: a URL that libcurl refuses is still shown in its error.
UrlSecrets secrets_of(std::string_view url) {
  UrlSecrets found;
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at != std::string_view::npos) {
    found.user_at = authority;
    found.user = url.substr(authority, at);
  }
  const std::size_t query_mark = url.find('?', authority_end);
  if (query_mark != std::string_view::npos) {
    found.query_at = query_mark + 1;
    const std::size_t fragment = std::min(url.find('#', found.query_at), url.size());
    found.query = url.substr(found.query_at, fragment - found.query_at);
  }
  return found;
}

// The non-empty pieces between the marks; with `values`, of a "name=value" piece its value only.
void add_pieces(std::vector<std::string_view>& into, std::string_view text, char mark, bool values) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(mark, start), text.size());
    std::string_view piece = text.substr(start, end - start);
    if (const std::size_t equals = piece.find('='); values && equals != std::string_view::npos) {
      piece.remove_prefix(equals + 1);
    }
    if (!piece.empty()) into.push_back(piece);
    start = end + 1;
  }
}

}  // namespace

std::string blank_out(std::string text, std::string_view secret) {
  if (secret.size() < kShortestSecret) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

std::string loggable_url(std::string_view url) {
  const UrlSecrets found = secrets_of(url);
  std::string shown(url);
  // The query comes after the user part: replaced first, the user part's place still holds.
  if (!found.query.empty()) shown.replace(found.query_at, found.query.size(), kRedacted);
  if (!found.user.empty()) shown.replace(found.user_at, found.user.size(), kRedacted);
  return shown;
}

std::string without_url_secrets(std::string text, std::string_view url) {
  const UrlSecrets found = secrets_of(url);
  std::vector<std::string_view> secrets{found.user, found.query};
  add_pieces(secrets, found.user, ':', false);
  add_pieces(secrets, found.query, '&', true);  // the values; the names are no secret
  // Longest first: a whole query goes before the values inside it.
  std::sort(secrets.begin(), secrets.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : secrets) text = blank_out(std::move(text), secret);
  return text;
}

}  // namespace velm::http
