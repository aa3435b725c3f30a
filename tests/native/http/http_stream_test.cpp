#include <string>
#include <thread>

#include "http_test_fixture.hpp"
#include "react/llm/http/transfer.hpp"

namespace velm::http::testing {
namespace {

using namespace std::chrono_literals;

// Reads pieces until at least n bytes in all have come.
std::string read_at_least(HttpStream& stream, std::size_t n) {
  std::string got;
  while (got.size() < n) {
    auto piece = run_async(stream.next());
    if (!piece) throw std::runtime_error(piece.error().display());
    if (!*piece) break;
    got += **piece;
  }
  return got;
}

std::string read_to_end(HttpStream& stream) { return read_at_least(stream, std::string::npos); }

TEST_F(HttpTest, StreamedPiecesArriveInOrderCutWhereTheServerCutThem) {
  const std::string body = "data: {\"d\":\"h\xC3\xA9\"}\n\ndata: [DONE]\n\n";
  const std::size_t inside_e_acute = body.find('\xC3') + 1;
  standin().script(Json::array({{{"text", body},
                                 {"headers", {{"content-type", "text/event-stream"}}},
                                 {"chunked", true},
                                 {"steps", {{{"send", inside_e_acute}}, {{"wait", "first"}}, {{"send", 3}}, {{"wait", "second"}}}}}}));
  auto request = chat_request(standin().http_base());
  request.headers.push_back({"Accept", "text/event-stream"});
  auto opened = run_async(HttpClient().stream(std::move(request)));
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->status(), 200);
  EXPECT_EQ(find_header(opened->head().headers, "content-type"), "text/event-stream");

  EXPECT_EQ(read_at_least(*opened, inside_e_acute), body.substr(0, inside_e_acute)) << "a piece may end inside a character";
  standin().release("first");
  EXPECT_EQ(read_at_least(*opened, 3), body.substr(inside_e_acute, 3));
  standin().release("second");
  EXPECT_EQ(read_to_end(*opened), body.substr(inside_e_acute + 3));
  auto after_end = run_async(opened->next());
  ASSERT_TRUE(after_end);
  EXPECT_FALSE(*after_end) << "the end stays the end";
  EXPECT_EQ(recorded_header(standin().requests()[0], "accept"), "text/event-stream");
}

TEST_F(HttpTest, AReaderThatFallsBehindHoldsTheServerBackWithoutTimingOut) {
  // More than socket buffers and the client's own queue can hold.
  std::string body;
  for (int i = 0; body.size() < (16u << 20); ++i) body += std::to_string(i) + ",";
  standin().script(Json::array({{{"text", body}, {"chunked", true}}}));
  auto request = chat_request(standin().http_base());
  request.timeouts.idle = 300ms;
  auto opened = run_async(HttpClient().stream(std::move(request)));
  ASSERT_TRUE(opened) << opened.error().display();
  std::string got = read_at_least(*opened, 1);

  // The reader stalls for longer than the idle limit: that is not the server's idleness.
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(standin().requests()[0]["outcome"], "pending") << "the server is held back";

  got += read_to_end(*opened);
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  EXPECT_TRUE(standin().wait_for_outcome("complete"));
}

// Polls a condition that nothing announces, bounded in time.
template <class Condition>
bool eventually(Condition condition) {
  for (int probe = 0; probe < 5000 && !condition(); ++probe) std::this_thread::sleep_for(1ms);
  return condition();
}

TEST_F(HttpTest, AbandonedTransfersAreFreedWhateverTheyWaitFor) {
  constexpr int kTransfers = 20;
  // A reply far larger than the client queues, so that each transfer ends up holding a piece
  // back for a reader that never comes; each request carries a large prompt.
  standin().script(Json::array({{{"text", std::string(8u << 20, 'x')}, {"chunked", true}, {"times", 2 * kTransfers}}}));
  const std::string prompt(1u << 20, 'p');
  const std::size_t live_before = Transfer::live_count();

  for (int i = 0; i < kTransfers; ++i) {
    auto opened = run_async(HttpClient().stream(chat_request(standin().http_base(), prompt)));
    ASSERT_TRUE(opened) << opened.error().display();
    // Lets the body fill the queue before the stream is dropped; a shorter wait only makes
    // the test weaker, never wrong.
    std::this_thread::sleep_for(30ms);
  }
  for (int i = 0; i < kTransfers; ++i) {
    auto request = chat_request(standin().http_base(), prompt);
    request.max_body_bytes = 64u << 10;
    auto refused = run_async(HttpClient().request(std::move(request)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::TooLarge);
  }

  EXPECT_TRUE(eventually([&] { return Transfer::live_count() == live_before; }))
      << Transfer::live_count() - live_before << " transfers stayed in memory";
  EXPECT_TRUE(standin().wait_for_outcome("client_gone", 2 * kTransfers));
}

}  // namespace
}  // namespace velm::http::testing
