#include <string>

#include <gtest/gtest.h>

#include "react/llm/http/http_headers.hpp"
#include "react/llm/providers/vendors.hpp"
#include "refusing_port.hpp"
#include "replies.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

std::optional<std::string> recorded_header(const Json& record, const std::string& name) {
  for (const auto& h : record.at("headers")) {
    std::string field = h[0].get<std::string>();
    for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (field == name) return h[1].get<std::string>();
  }
  return std::nullopt;
}

class ChatCallTest : public VendorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChatCallTest, ABlockingCallPostsTheRequestAndReadsTheReply) {
  const bool https = GetParam();
  standin().script(Json::array({{{"json", chat_reply("Hello")}}}));
  OpenAiClient client(base(https), "m", kApiKey);
  auto reply = run_async(client.complete(std::nullopt, request(), session_, context_));
  ASSERT_TRUE(reply) << reply.error().display();
  const auto& chat = std::get<chat::ChatCompletionResponse>(reply->value);
  EXPECT_EQ(chat.choices.at(0).message.content, "Hello");
  EXPECT_EQ(chat.usage->total_tokens, 8u);

  const Json record = standin().requests().at(0);
  EXPECT_EQ(record["path"], "/v1/chat/completions");
  EXPECT_EQ(record["tls"], https);
  EXPECT_EQ(recorded_header(record, "authorization"), std::string("Bearer ") + kApiKey);
  EXPECT_EQ(recorded_header(record, "content-type"), "application/json");
  EXPECT_NE(recorded_header(record, "accept"), "text/event-stream");
  EXPECT_EQ(record["json"]["stream"], false);
  EXPECT_EQ(record["json"]["model"], "m");
}

INSTANTIATE_TEST_SUITE_P(Schemes, ChatCallTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_F(VendorTest, BlockingCallFailuresFromTheService) {
  const struct {
    const char* name;
    Json reply;
    std::string expected;
  } kCases[] = {
      {"404", {{"status", 404}, {"text", "not found"}}, "HTTP error: HTTP 404 Not Found: not found"},
      {"a status without a reason phrase", {{"status", 599}}, "HTTP error: HTTP 599 <unknown status code>: "},
      {"429 keeps its reason phrase for the retry test", {{"status", 429}, {"text", "slow down"}},
       "HTTP error: HTTP 429 Too Many Requests: slow down"},
      {"an error body that breaks off", {{"status", 500}, {"text", "partial"}, {"steps", {{{"send", 3}}, {{"close", true}}}}},
       "HTTP error: HTTP 500 Internal Server Error: "},
      {"an error object with status 200", {{"json", {{"error", {{"message", "bad"}}}}}},
       "Parse error: error decoding response body"},
      {"a body that is no JSON", {{"text", "hello"}}, "Parse error: error decoding response body"},
      {"a rejected key echoed back", {{"status", 401}, {"json", {{"error", {{"message", std::string("bad key ") + kApiKey}}}}}},
       R"(HTTP error: HTTP 401 Unauthorized: {"error":{"message":"bad key [redacted]"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({c.reply}));
    OpenAiClient client(base(false), "m", kApiKey);
    auto reply = run_async(client.complete(std::nullopt, request(), session_, context_));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), c.expected);
  }
}

// A key as short as a placeholder ("k", "EMPTY") guards nothing and stays in the text, where
// blanking it would garble the words that hold it; the user part and query values of the base
// URL are blanked like a key (and the call's path goes before that query).
TEST_F(VendorTest, ErrorTextsHideKeysAndTheBaseUrlsCredentials) {
  const std::string port_and_path = base(false).substr(std::string("http://").size());
  const std::string with_credentials = "http://someuser:s3cretpass@" + port_and_path + "?key=querysecret1";
  const struct {
    const char* name;
    std::string base_url;
    std::string api_key;
    Json reply;
    std::string expected;
  } kCases[] = {
      {"a one-letter key", base(false), "k", {{"status", 401}, {"text", "bad key"}},
       "HTTP error: HTTP 401 Unauthorized: bad key"},
      {"a placeholder key", base(false), "EMPTY", {{"status", 401}, {"text", "key EMPTY refused"}},
       "HTTP error: HTTP 401 Unauthorized: key EMPTY refused"},
      {"a key of eight characters", base(false), "sk-12345", {{"status", 401}, {"text", "bad key sk-12345"}},
       "HTTP error: HTTP 401 Unauthorized: bad key [redacted]"},
      {"credentials in the base URL", with_credentials, kApiKey,
       {{"status", 403}, {"text", "someuser:s3cretpass may not; s3cretpass or querysecret1 neither"}},
       "HTTP error: HTTP 403 Forbidden: [redacted] may not; [redacted] or [redacted] neither"},
      {"a refused base URL", "ftp://someuser:s3cretpass@127.0.0.1/v1?key=querysecret1", kApiKey, {{"status", 200}},
       R"(HTTP error: invalid request: URL "ftp://[redacted]@127.0.0.1/v1/chat/completions?[redacted]" is not http )"
       "or https"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({c.reply}));
    OpenAiClient client(c.base_url, "m", c.api_key);
    auto reply = run_async(client.complete(std::nullopt, request(), session_, context_));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), c.expected);
  }
}

// Every body a call gathers is bounded: a large or endless reply, or error body, ends the call
// with a clear error rather than growing; the stand-in sees the client leave.
TEST_F(VendorTest, BodiesPastTheLimitEndTheCall) {
  const Json endless = {{{"repeat", true}}};
  const std::string piece(4096, 'x');
  const struct {
    const char* name;
    bool responses;
    bool streamed;
    Json reply;
    std::string expected;
  } kCases[] = {
      {"chat reply past the limit", false, false, {{"text", std::string(1u << 20, 'x')}},
       "Parse error: reply too large: the body passed 65536 bytes"},
      {"endless chat reply", false, false, {{"text", piece}, {"chunked", true}, {"steps", endless}},
       "Parse error: reply too large: the body passed 65536 bytes"},
      {"endless chat error body", false, false, {{"status", 500}, {"text", piece}, {"chunked", true}, {"steps", endless}},
       "HTTP error: HTTP 500 Internal Server Error: "},
      {"endless error body of a streamed chat call", false, true,
       {{"status", 503}, {"text", piece}, {"chunked", true}, {"steps", endless}},
       "LLM error: HTTP 503 Service Unavailable: "},
      {"endless Responses reply", true, false, {{"text", piece}, {"chunked", true}, {"steps", endless}},
       "Parse error: reply too large: the body passed 65536 bytes"},
      {"endless Responses error body", true, false, {{"status", 429}, {"text", piece}, {"chunked", true}, {"steps", endless}},
       "HTTP error: HTTP 429 Too Many Requests: "},
      {"endless error body of a streamed Responses call", true, true,
       {{"status", 500}, {"text", piece}, {"chunked", true}, {"steps", endless}},
       "LLM error: HTTP 500 Internal Server Error: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({c.reply}));
    OpenAiClient client(base(false), "m", kApiKey, VendorOptions{.max_body_bytes = 64u << 10});
    std::string text;
    if (c.streamed) {
      auto opened = run_async(client.stream_complete(std::nullopt, request("m", c.responses), session_, context_));
      text = opened ? "stream" : opened.error().display();
    } else {
      auto reply = run_async(client.complete(std::nullopt, request("m", c.responses), session_, context_));
      text = reply ? "reply" : reply.error().display();
    }
    EXPECT_EQ(text, c.expected);
    if (c.reply.contains("steps")) {
      EXPECT_TRUE(standin().wait_for_outcome("client_gone"));
    }
  }
}

// Connection failures, resets and time-outs carry the words the engine's retry test looks
// for; requests that cannot succeed on a second try do not.
TEST_F(VendorTest, BlockingCallTransportFailures) {
  http::testing::RefusingPort refusing;
  const struct {
    const char* name;
    std::string base;
    Json reply;  // null: nothing is scripted
    bool trust_test_ca;
    std::string expected_start;
  } kCases[] = {
      {"connection refused", refusing.base(), nullptr, true, "HTTP error: connection refused or unreachable: "},
      {"closed while the body is read", base(false), {{"json", chat_reply("x")}, {"steps", {{{"send", 5}}, {{"close", true}}}}},
       true, "Parse error: connection reset or closed early, service unavailable: "},
      {"base URL without a scheme", "127.0.0.1:1/v1", nullptr, true, "HTTP error: invalid request: "},
      {"untrusted certificate", base(true), nullptr, false, "HTTP error: TLS failure: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    if (!c.reply.is_null()) standin().script(Json::array({c.reply}));
    ScopedEnv env;
    if (!c.trust_test_ca) env.unset("CURL_CA_BUNDLE");
    OpenAiClient client(c.base, "m", kApiKey);
    auto reply = run_async(client.complete(std::nullopt, request(), session_, context_));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().display().starts_with(c.expected_start)) << reply.error().display();
    EXPECT_EQ(reply.error().display().find(kApiKey), std::string::npos);
  }
}

TEST_F(VendorTest, ABaseUrlEndingInASlashGivesTwoSlashes) {
  standin().script(Json::array({{{"json", chat_reply("x")}}}));
  OpenAiClient client(base(false) + "/", "m", kApiKey);
  ASSERT_TRUE(run_async(client.complete(std::nullopt, request(), session_, context_)));
  EXPECT_EQ(standin().requests().at(0)["path"], "/v1//chat/completions");
}

TEST_F(VendorTest, BlockingCallLogLines) {
  standin().script(Json::array({{{"json", chat_reply("x")}}}));
  NvidiaVendor client(base(false), "m", kApiKey);
  ASSERT_TRUE(run_async(client.complete(std::nullopt, request(), session_, context_)));
  const auto lines = log_.lines();
  const std::vector<std::string> starts = {"[TIMING] convert_request: ", "Req: {\"model\":\"m\"", "[TIMING] HTTP send+wait: ",
                                           "[TIMING] response.json(): ", "[TIMING] complete total: ", "Resp: {\"OpenAI\":"};
  ASSERT_EQ(lines.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].starts_with("react::llm::vendor::nvidia " + starts[i]));
    EXPECT_EQ(lines[i].find(kApiKey), std::string::npos);
  }

  http::testing::RefusingPort refusing;
  VendorLog fresh;
  OpenRouterVendor failing(refusing.base(), "m", kApiKey);
  ASSERT_FALSE(run_async(failing.complete(std::nullopt, request(), session_, context_)));
  const auto failed_lines = fresh.lines();
  ASSERT_EQ(failed_lines.size(), 2u) << "a failed send logs nothing after the request";
  EXPECT_TRUE(failed_lines[1].starts_with("react::llm::vendor::openrouter Req: "));
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
