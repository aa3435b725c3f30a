// What a client takes from its environment. Proxies are left to libcurl, which reads
// http_proxy, https_proxy, all_proxy and no_proxy (and their upper-case forms but HTTP_PROXY).
#pragma once

#include <optional>
#include <string>

namespace velm::http {

struct HttpClientSettings {
  // Root certificates: CURL_CA_BUNDLE, else SSL_CERT_FILE, else the system bundle.
  std::optional<std::string> ca_file;

  static HttpClientSettings from_environment();
};

}  // namespace velm::http
