/*
 * Exercises HttpClient against the scripted server from standin(). Each test scripts the replies,
 * issues requests through run_async or Started, and then checks both the reply and what the server
 * recorded. Covered are passing status, headers and body through, large request bodies, every
 * method, the default headers, 200 concurrent requests and the response size limit.
 */
#include <string>
#include <vector>

#include "http_test_fixture.hpp"

namespace velm::http::testing {
namespace {

TEST_F(HttpTest, ABlockingRequestGivesTheStatusHeadersAndWholeBody) {
  // Scripts one reply with a JSON body and an extra header, and the body bytes, non-ASCII ones
  // included, must come back unaltered.
  standin().script(Json::array({{{"json", {{"id", "c1"}, {"text", "h\xC3\xA9llo"}}}, {"headers", {{"x-request-id", "r1"}}}}}));
  auto reply = run_async(HttpClient().request(chat_request(standin().http_base(), R"({"model":"gpt","n":1})")));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 200);
  // Adjacent literals join into one string, so the escaped bytes sit between the two raw parts.
  EXPECT_EQ(reply->body, R"({"id":"c1","text":"h)" "\xC3\xA9" R"(llo"})");
  // The server sent x-request-id and the test asks for X-Request-Id, so find_header must match
  // regardless of case.
  EXPECT_EQ(find_header(reply->headers, "X-Request-Id"), "r1");
  EXPECT_EQ(find_header(reply->headers, "content-type"), "application/json");

  const Json seen = standin().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/v1/chat/completions");
  EXPECT_EQ(seen[0]["body"], R"({"model":"gpt","n":1})");
  // As the recorded headers show, chat_request supplies a bearer authorization with kApiKey and a
  // JSON content type.
  EXPECT_EQ(recorded_header(seen[0], "authorization"), std::string("Bearer ") + kApiKey);
  EXPECT_EQ(recorded_header(seen[0], "content-type"), "application/json");
}

TEST_F(HttpTest, ALargeRequestBodyGoesOutWholeWithoutWaitingForContinue) {
  // Above the size at which libcurl would otherwise ask for "100 Continue" and wait for it.
  std::string body = R"({"pad":")" + std::string(2u << 20, 'p') + R"("})";
  standin().script(Json::array({{{"json", {{"ok", true}}}}}));
  // The body goes to https_base, so the whole 2 MiB travels over TLS.
  auto reply = run_async(HttpClient().request(chat_request(standin().https_base(), body)));
  ASSERT_TRUE(reply) << reply.error().display();
  const Json seen = standin().requests();
  ASSERT_EQ(seen.size(), 1u);
  // When it fails, EXPECT_TRUE prints no operands, whereas EXPECT_EQ would print both
  // multi-megabyte strings.
  EXPECT_TRUE(seen[0]["body"] == body);
  // The absence of an Expect header shows that the client never asked for 100 Continue.
  EXPECT_EQ(recorded_header(seen[0], "expect"), std::nullopt);
}

TEST_F(HttpTest, AnyStatusIsAReplyWithItsBody) {
  const struct {
    int status;
    const char* body;
  } kCases[] = {{401, "bad key"}, {404, "not found"}, {429, "slow down"}, {500, ""}, {503, "busy"}, {599, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    standin().script(Json::array({{{"status", c.status}, {"text", c.body}}}));
    auto reply = run_async(HttpClient().request(chat_request(standin().http_base())));
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
  }
}

TEST_F(HttpTest, AContentTypeIsSentOnlyWhenGiven) {
  standin().script(Json::array({{{"json", Json::object()}}}));
  auto request = chat_request(standin().http_base());
  // Replacing the headers with only the authorization drops the default content type, and the
  // client must not add one of its own.
  request.headers = {bearer_authorization(kApiKey)};
  ASSERT_TRUE(run_async(HttpClient().request(std::move(request))));
  EXPECT_EQ(recorded_header(standin().requests()[0], "content-type"), std::nullopt);
}

TEST_F(HttpTest, EachMethodReachesTheServerAsItself) {
  const struct {
    HttpMethod method;
    const char* name;
    const char* body;
  } kCases[] = {{HttpMethod::Get, "GET", ""}, {HttpMethod::Delete, "DELETE", ""}, {HttpMethod::Post, "POST", "{}"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears what was recorded before, so seen holds only this case's single request.
    standin().reset();
    // The fields go method, URL, headers, body, and the two trailing members stay empty.
    HttpRequest request{c.method, standin().http_base() + "/sessions", {}, c.body, {}, {}};
    auto reply = run_async(HttpClient().request(std::move(request)));
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->status, 404) << "the stand-in knows no such endpoint";
    const Json seen = standin().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], c.name);
    EXPECT_EQ(seen[0]["body"], c.body);
  }
}

TEST_F(HttpTest, TwoHundredRequestsAreInFlightAtOnce) {
  constexpr int kRequests = 200;
  // Every reply holds its body back until all requests have arrived: serialised requests
  // would never get there.
  standin().script(Json::array({{{"json", {{"ok", true}}}, {"steps", {{{"wait", "all-arrived"}}}}, {"times", kRequests}}}));
  HttpClient client;
  // Started keeps each request running, and none is waited on until call.get().
  std::vector<Started<Result<HttpResponse, HttpError>>> calls;
  for (int i = 0; i < kRequests; ++i)
    calls.emplace_back(client.request(chat_request(standin().http_base(), R"({"n":)" + std::to_string(i) + "}")));
  // All 200 must reach the server before anything is released. A client that held requests back
  // would never get there, and this wait would fail.
  ASSERT_TRUE(standin().wait_for_requests(kRequests, 30));
  standin().release("all-arrived");
  for (auto& call : calls) {
    auto reply = call.get();
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"ok":true})");
  }
}

TEST_F(HttpTest, ABodyOverItsLimitIsRefused) {
  // Scripts a 5000-byte body, over the 4096 limit, and then one of exactly 4096, which passes, so
  // the limit is inclusive.
  standin().script(Json::array({{{"text", std::string(5000, 'x')}}, {{"text", std::string(4096, 'x')}}}));
  auto request = chat_request(standin().http_base());
  request.max_body_bytes = 4096;
  // Passing the request as an lvalue keeps it intact for the second call.
  auto refused = run_async(HttpClient().request(request));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::TooLarge);
  auto within = run_async(HttpClient().request(request));
  ASSERT_TRUE(within) << within.error().display();
  EXPECT_EQ(within->body.size(), 4096u);
}

}  // namespace
}  // namespace velm::http::testing
