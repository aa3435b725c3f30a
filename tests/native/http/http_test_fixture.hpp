// Shared set-up of the HTTP client tests: one stand-in service per test process, requests
// built the way the LLM clients build them, and an environment without stray proxies.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "react/llm/http/http_client.hpp"
#include "run_async.hpp"
#include "scoped_env.hpp"
#include "standin_process.hpp"

namespace velm::http::testing {

inline constexpr const char* kApiKey = "sk-test-4f9c2d";

class HttpTest : public ::testing::Test {
 protected:
  static StandInProcess& standin() {
    static StandInProcess process;
    return process;
  }

  void SetUp() override {
    standin().reset();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env_.unset(name);
    env_.unset("SSL_CERT_FILE").set("CURL_CA_BUNDLE", standin().ca_file());
  }

  static HttpRequest chat_request(const std::string& base, std::string body = R"({"model":"m"})") {
    HttpRequest request;
    request.url = base + "/chat/completions";
    request.headers = {bearer_authorization(kApiKey), {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
  }

  // The value of a header field in a request the stand-in recorded.
  static std::optional<std::string> recorded_header(const Json& record, const std::string& name) {
    HttpHeaders headers;
    for (const auto& h : record.at("headers")) headers.push_back({h[0].get<std::string>(), h[1].get<std::string>()});
    auto value = find_header(headers, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }

  ScopedEnv env_;
};

}  // namespace velm::http::testing
