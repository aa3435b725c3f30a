#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scripted_stub.hpp"

namespace velm::agent::mcp {
namespace {

using http::testing::run_async;
using namespace std::chrono_literals;

// The scripted stub, reading nothing of its input until release(), then reading all of it.
class HeldServer {
 public:
  HeldServer() {
    const Json turns = Json::array({Json{{"wait", hold_.path()}}});
    auto started = StdioTransport::start(VELM_PYTHON3, {VELM_MCP_STUB, turns.dump(), "hang"}, Runtime::instance().executor());
    if (!started) throw std::runtime_error(started.error().display());
    transport_ = std::move(*started);
  }

  StdioTransport& transport() { return *transport_; }
  void release() { hold_.release(); }

 private:
  testing::HoldFifo hold_;
  std::unique_ptr<StdioTransport> transport_;
};

// The send's own outcome, or "gave up" when the limit came first.
asio::awaitable<std::string> send_within(StdioTransport& transport, const std::string& line,
                                         std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto sending = as_optional(transport.send(line));
  auto outcome = co_await (std::move(sending) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) co_return "gave up";
  auto& sent = *std::get<0>(outcome);
  co_return sent ? "sent" : sent.error().display();
}

bool drained_within(StdioTransport& transport, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (transport.waiting_bytes() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(StdioTransport, BoundsTheBytesWaitingForAServerThatStoppedReading) {
  HeldServer server;
  StdioTransport& transport = server.transport();
  const std::string line(1 << 20, 'x');
  const std::size_t kept = StdioTransport::kMaxWaitingBytes / (line.size() + 1);
  for (int i = 0; i < 40; ++i) {
    const std::string outcome = run_async(send_within(transport, line, 20ms));
    EXPECT_NE(outcome, "sent");
    ASSERT_LE(transport.waiting_bytes(), StdioTransport::kMaxWaitingBytes);
  }
  EXPECT_EQ(transport.waiting_bytes(), kept * (line.size() + 1));
  // Past the bound a send fails at once, with no time-out of its own.
  auto refused = run_async(transport.send(line));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            fmt::format("IO error: outbox full: {} bytes wait to be written to the server (max 32 MiB)",
                        kept * (line.size() + 1)));
  // Known once the pipe has taken nothing for a while.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!transport.stalled()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(50ms);
  }
  auto stalled = transport.stalled();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->display(), fmt::format("IO error: the server is not reading its input: {} bytes wait to be written",
                                            kept * (line.size() + 1)));

  // Reading again, the server takes every waiting line; then one line past the bound still
  // goes out, when none waits.
  server.release();
  ASSERT_TRUE(drained_within(transport, 30s));
  EXPECT_FALSE(transport.stalled());
  EXPECT_EQ(run_async(send_within(transport, std::string(StdioTransport::kMaxWaitingBytes + 1, 'y'), 30000ms)), "sent");
  EXPECT_FALSE(transport.closed());
}

}  // namespace
}  // namespace velm::agent::mcp
