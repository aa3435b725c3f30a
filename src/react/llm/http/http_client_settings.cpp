/*
 * Reads the CA bundle path from the environment, preferring CURL_CA_BUNDLE over SSL_CERT_FILE.
 */
#include "react/llm/http/http_client_settings.hpp"

#include <cstdlib>

namespace velm::http {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both count as absent, so an empty CURL_CA_BUNDLE falls
  // through to SSL_CERT_FILE.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

HttpClientSettings HttpClientSettings::from_environment() {
  HttpClientSettings settings;
  settings.ca_file = env("CURL_CA_BUNDLE");
  if (!settings.ca_file) settings.ca_file = env("SSL_CERT_FILE");
  return settings;
}

}  // namespace velm::http
