#include <string>
#include <thread>

#include "http_test_fixture.hpp"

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

}  // namespace
}  // namespace velm::http::testing
