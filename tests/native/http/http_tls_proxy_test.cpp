#include <string>

#include "http_test_fixture.hpp"
#include "refusing_port.hpp"

namespace velm::http::testing {
namespace {

TEST_F(HttpTest, HttpsTrustsTheRootsNamedByTheEnvironment) {
  const struct {
    const char* name;
    bool curl_ca_bundle;
    bool ssl_cert_file;
    bool trusted;
  } kCases[] = {
      {"CURL_CA_BUNDLE", true, false, true},
      {"SSL_CERT_FILE", false, true, true},
      {"CURL_CA_BUNDLE before SSL_CERT_FILE", true, true, true},
      {"system roots only", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({{{"json", {{"secure", true}}}}}));
    ScopedEnv env;
    env.unset("CURL_CA_BUNDLE").unset("SSL_CERT_FILE");
    if (c.curl_ca_bundle) env.set("CURL_CA_BUNDLE", standin().ca_file());
    // When both variables are set, SSL_CERT_FILE names a file that does not exist, so a success
    // proves CURL_CA_BUNDLE was taken first.
    if (c.ssl_cert_file) env.set("SSL_CERT_FILE", c.curl_ca_bundle ? "/nonexistent/roots.pem" : standin().ca_file());
    auto reply = run_async(HttpClient().request(chat_request(standin().https_base())));
    if (!c.trusted) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, HttpErrorKind::Tls) << reply.error().display();
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->body, R"({"secure":true})");
    EXPECT_EQ(standin().requests()[0]["tls"], true);
  }
}

TEST_F(HttpTest, AProxyFromTheEnvironmentCarriesTheRequest) {
  const struct {
    const char* variable;
    bool https;
    std::string logged_method;
  } kCases[] = {
      {"http_proxy", false, "POST"},
      {"https_proxy", true, "CONNECT"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variable);
    standin().reset();
    standin().script(Json::array({{{"json", {{"via", "proxy"}}}}}));
    ScopedEnv env;
    env.set(c.variable, standin().proxy_url());
    const std::string base = c.https ? standin().https_base() : standin().http_base();
    auto reply = run_async(HttpClient().request(chat_request(base)));
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->body, R"({"via":"proxy"})");
    const Json log = standin().proxy_log();
    ASSERT_EQ(log.size(), 1u);
    // A plain http request reaches the proxy as the POST itself, while https opens a CONNECT
    // tunnel, so the logged method shows which path the client took.
    EXPECT_EQ(log[0]["method"], c.logged_method);
    const std::string authority = base.substr(base.find("127.0.0.1"), base.rfind('/') - base.find("127.0.0.1"));
    EXPECT_NE(log[0]["target"].get<std::string>().find(authority), std::string::npos) << log.dump();
    EXPECT_EQ(standin().requests()[0]["tls"], c.https);
  }
}

TEST_F(HttpTest, AProxyThatRefusesTheTunnelIsAProxyFailure) {
  env_.set("https_proxy", standin().proxy_url());
  RefusingPort refusing;  // the proxy cannot reach it and answers the tunnel request with 502
  auto reply = run_async(HttpClient().request(chat_request(refusing.base("https"))));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::Proxy) << reply.error().display();
  // A single proxy entry shows the tunnel was asked for once, and its 502 answer was reported as a
  // Proxy error.
  EXPECT_EQ(standin().proxy_log().size(), 1u);
}

}  // namespace
}  // namespace velm::http::testing
