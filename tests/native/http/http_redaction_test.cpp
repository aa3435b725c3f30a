/*
 * Checks that secrets stay out of error text and request logs. A key holding CR LF is refused
 * without being echoed. Log lines for a plain request, a refused connection and a URL with
 * credentials must show the authorization and the URL's user part redacted.
 */
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "http_test_fixture.hpp"
#include "logging/log.hpp"
#include "refusing_port.hpp"

namespace velm::http::testing {
namespace {

TEST_F(HttpTest, TheKeyAppearsInNoErrorText) {
  // The CR LF makes the header value invalid, so the request fails before sending, and its error
  // text must still leave out the key.
  const std::string key = "sk-hidden-77\r\nX-Evil: 1";
  auto request = chat_request(standin().http_base());
  request.headers = {bearer_authorization(key)};
  auto reply = run_async(HttpClient().request(std::move(request)));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::InvalidRequest);
  EXPECT_EQ(reply.error().display().find("sk-hidden-77"), std::string::npos) << reply.error().display();
  EXPECT_TRUE(standin().requests().empty());
}

// The logger starts once per process and writes here for the rest of it.
std::ostringstream& log_lines() {
  static std::ostringstream lines;
  // Static initialisation runs once, so every later test shares this sink, and the pattern %v
  // writes the message alone.
  static const bool started = [] {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%v");
    // Logs trace level for react::llm::http, and log::start signals success by returning no value.
    return !log::start(log::Filter{{{"react::llm::http", log::Level::Trace}}}, {sink}).has_value();
  }();
  EXPECT_TRUE(started);
  return lines;
}

TEST_F(HttpTest, RequestLogLinesHideTheKey) {
  auto& lines = log_lines();

  standin().script(Json::array({{{"status", 500}, {"text", "no"}}}));
  ASSERT_TRUE(run_async(HttpClient().request(chat_request(standin().http_base()))));
  RefusingPort refusing;
  ASSERT_FALSE(run_async(HttpClient().request(chat_request(refusing.base()))));
  // Credentials in the URL: its user part and its query string.
  const std::string with_credentials = "http://someuser:s3cretpass@" + refusing.base().substr(7);
  auto refused = run_async(HttpClient().request(chat_request(with_credentials + "?key=querysecret1")));
  ASSERT_FALSE(refused);

  const std::string text = lines.str();
  EXPECT_NE(text.find("authorization: [redacted]"), std::string::npos) << text;
  EXPECT_NE(text.find("Content-Type: application/json"), std::string::npos) << text;
  EXPECT_NE(text.find("http://[redacted]@127.0.0.1:"), std::string::npos) << text;
  // Each secret must be absent both from the log and from the refused request's error text.
  for (const char* secret : {kApiKey, "s3cretpass", "querysecret1"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_EQ(refused.error().display().find(secret), std::string::npos) << refused.error().display();
  }
}

}  // namespace
}  // namespace velm::http::testing
