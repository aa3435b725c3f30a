/*
 * Drives HttpClient into failures through scripted server behaviour and checks that each one maps
 * to its HttpErrorKind. The failures are resets, closes, idle and total timeouts, refused
 * connections, malformed requests and cancellation. Most cases reset the server, script one reply,
 * send one request and check the error. The cancellation test also waits until the server reports
 * that the client's connection went away.
 */
#include <string>

#include "http_test_fixture.hpp"
#include "refusing_port.hpp"

namespace velm::http::testing {
namespace {

using namespace std::chrono_literals;

// Describes one scripted misbehaviour, the timeouts to send with the request, and the expected
// kind and text.
struct FailureCase {
  const char* name;
  Json reply;
  HttpTimeouts timeouts;
  HttpErrorKind kind;
  const char* text;  // part of the display text (the retry test of the engine reads it)
};

TEST_F(HttpTest, BrokenExchangesFailWithTheirKind) {
  const std::string long_text(20000, 'x');
  // A close in the middle of the body is reported as Reset, just like a connection reset. Here
  // head_delay and stall run far past the 300 ms idle or total limit, so the client's timeout must
  // end the exchange first.
  const FailureCase kCases[] = {
      {"reset mid-body", {{"text", long_text}, {"steps", {{{"send", 100}}, {{"reset", true}}}}}, {}, HttpErrorKind::Reset,
       "service unavailable"},
      {"closed mid-body", {{"text", long_text}, {"steps", {{{"send", 100}}, {{"close", true}}}}}, {}, HttpErrorKind::Reset,
       "service unavailable"},
      {"closed mid chunked body", {{"sse", {"a", "b"}}, {"steps", {{{"send", 5}}, {{"close", true}}}}}, {},
       HttpErrorKind::Reset, "service unavailable"},
      {"idle before the head", {{"json", Json::object()}, {"head_delay", 30}}, {.idle = 300ms}, HttpErrorKind::Timeout,
       "timed out"},
      {"idle mid-body", {{"text", "abc"}, {"steps", {{{"send", 1}}, {{"stall", 30}}}}}, {.idle = 300ms},
       HttpErrorKind::Timeout, "timed out"},
      {"whole exchange too slow", {{"json", Json::object()}, {"head_delay", 30}}, {.total = 300ms},
       HttpErrorKind::Timeout, "timed out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({c.reply}));
    auto request = chat_request(standin().http_base());
    // Only the case's own timeouts apply, and the defaults fill the rest.
    request.timeouts = c.timeouts;
    auto reply = run_async(HttpClient().request(std::move(request)));
    ASSERT_FALSE(reply);
    // Comparing by kind_name makes a mismatch print readable names instead of enum values.
    EXPECT_EQ(kind_name(reply.error().kind), kind_name(c.kind));
    // Only a fragment of the display text is required.
    EXPECT_NE(reply.error().display().find(c.text), std::string::npos) << reply.error().display();
  }
}

TEST_F(HttpTest, AStreamBrokenMidBodyDeliversWhatCameThenTheError) {
  // The chunked body sends 100 bytes and then waits on "sent" before resetting, so the client can
  // read those bytes before the break.
  standin().script(Json::array({{{"text", std::string(20000, 'x')}, {"chunked", true},
                                 {"steps", {{{"send", 100}}, {{"wait", "sent"}}, {{"reset", true}}}}}}));
  auto opened = run_async(HttpClient().stream(chat_request(standin().http_base())));
  ASSERT_TRUE(opened) << opened.error().display();
  std::string got;
  // Pieces may arrive split, so the loop reads until all 100 bytes are in, and each next() must
  // yield a piece, not the end of the stream.
  while (got.size() < 100) {
    auto piece = run_async(opened->next());
    ASSERT_TRUE(piece && *piece);
    got += **piece;
  }
  EXPECT_EQ(got, std::string(100, 'x'));
  // Releasing now makes the reset arrive only after all the data has been delivered, so the next
  // read must return it as an error.
  standin().release("sent");
  auto broken = run_async(opened->next());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, HttpErrorKind::Reset);
}

TEST_F(HttpTest, ARefusedConnectionIsAConnectFailure) {
  RefusingPort refusing;
  // Connecting to refusing.base() must fail as Connect, with "connection refused" in its text.
  auto reply = run_async(HttpClient().request(chat_request(refusing.base())));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::Connect);
  EXPECT_NE(reply.error().display().find("connection refused"), std::string::npos) << reply.error().display();
}

TEST_F(HttpTest, ARequestThatCannotBeSentIsRefusedBeforeSending) {
  // Each case has a bad URL or header: no scheme, an ftp scheme, no host, an empty URL, a space in
  // a header name, or CR LF in a header value. Each must fail as InvalidRequest.
  const auto port = std::to_string(standin().http_port());
  const struct {
    std::string url;
    HttpHeader header;
  } kCases[] = {
      {"127.0.0.1:" + port + "/v1/chat/completions", {"Accept", "*/*"}},
      {"ftp://127.0.0.1:" + port + "/v1", {"Accept", "*/*"}},
      {"http://", {"Accept", "*/*"}},
      {"", {"Accept", "*/*"}},
      {standin().http_base(), {"Bad Name", "x"}},
      {standin().http_base(), {"X-Split", "a\r\nInjected: yes"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url + " " + c.header.name);
    HttpRequest request{HttpMethod::Post, c.url, {c.header}, "{}", {}, {}};
    auto reply = run_async(HttpClient().request(std::move(request)));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::InvalidRequest);
  }
  // The server recorded nothing, so every rejection happened before sending.
  EXPECT_TRUE(standin().requests().empty());
}

// Names where the caller leaves: while waiting for the response head, while waiting for a body
// piece, or by dropping the stream.
enum class CancelAt { Head, Piece, DropAfterPiece };

TEST_F(HttpTest, ACallerThatGoesAwayStopsTheExchange) {
  const struct {
    const char* name;
    CancelAt at;
    Json reply;
  } kCases[] = {
      {"cancelled waiting for the head", CancelAt::Head, {{"json", Json::object()}, {"head_delay", 30}}},
      {"cancelled waiting for a piece", CancelAt::Piece, {{"text", "abc"}, {"steps", {{{"send", 1}}, {{"stall", 30}}}}}},
      {"stream dropped after a piece", CancelAt::DropAfterPiece, {{"text", "abc"}, {"steps", {{{"send", 1}}, {{"stall", 30}}}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin().reset();
    standin().script(Json::array({c.reply}));
    HttpClient client;
    std::optional<HttpError> error;
    if (c.at == CancelAt::Head) {
      Canceller canceller;
      // With a Canceller attached, Started runs the request in the background, so cancel() can be
      // called while it waits for the delayed head.
      Started<Result<HttpResponse, HttpError>> call(client.request(chat_request(standin().http_base())), &canceller);
      // Cancelling only once the server holds the request makes sure a connection is open to be
      // stopped.
      ASSERT_TRUE(standin().wait_for_requests(1));
      canceller.cancel();
      auto reply = call.get();
      ASSERT_FALSE(reply);
      error = reply.error();
    } else {
      auto opened = run_async(client.stream(chat_request(standin().http_base())));
      ASSERT_TRUE(opened) << opened.error().display();
      auto first = run_async(opened->next());
      ASSERT_TRUE(first && *first);
      if (c.at == CancelAt::Piece) {
        Canceller canceller;
        Started<Result<std::optional<std::string>, HttpError>> call(opened->next(), &canceller);
        // The script stalls after the first byte, so this next() is still pending when it is
        // cancelled.
        canceller.cancel();
        auto piece = call.get();
        ASSERT_FALSE(piece);
        error = piece.error();
      } else {
        // Moving the stream into a local that dies at the closing brace destroys it without
        // reading on; no error results, so only the server's outcome is checked.
        HttpStream dropped = std::move(*opened);
      }
    }
    // error is set only in the two cases that cancel.
    if (error) {
      EXPECT_EQ(error->kind, HttpErrorKind::Cancelled);
    }
    // In all three cases the server must see the connection close and record client_gone.
    EXPECT_TRUE(standin().wait_for_outcome("client_gone")) << "the server saw the connection go";
  }
}

}  // namespace
}  // namespace velm::http::testing
