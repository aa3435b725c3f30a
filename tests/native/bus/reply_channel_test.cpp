// A stream's reply channel stopped from another thread: the stop never waits for a write under
// way, and whatever the interleaving the stream ends and its writer is let go.
#include "bus/reply_channel.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

using namespace std::chrono_literals;

TEST(ReplyChannel, AStopDoesNotWaitForACongestedWrite) {
  std::promise<void> writing;
  std::promise<void> room;
  std::shared_future<void> room_made = room.get_future().share();
  auto held = std::make_shared<int>(0);  // stands for the query the writer owns
  ReplyChannel channel([&writing, room_made, held](const StreamReply&) -> Result<void, ZenohError> {
    writing.set_value();
    room_made.wait();
    return {};
  });
  const std::weak_ptr<int> query = held;
  held.reset();
  ReplySender sender = channel.take_sender();
  auto sending = std::async(std::launch::async, [&sender] { return sender.send_blocking(std::string_view("x")); });
  writing.get_future().wait();
  const auto asked = std::chrono::steady_clock::now();
  channel.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(channel.has_ended());
  EXPECT_FALSE(query.expired());  // the write still holds it
  room.set_value();
  EXPECT_TRUE(sending.get());
  EXPECT_TRUE(query.expired());  // let go by the writing thread once its write was out
  EXPECT_FALSE(sender.send_blocking(std::string_view("y")));
}

TEST(ReplyChannel, StopsRacingSendsAlwaysEndTheStreamAndLetTheWriterGo) {
  for (int round = 0; round < 2000; ++round) {
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> query = held;
    std::atomic<int> writes{0};
    ReplyChannel channel([held = std::move(held), &writes](const StreamReply&) -> Result<void, ZenohError> {
      ++writes;
      return {};
    });
    ReplySender sender = channel.take_sender();
    std::atomic<bool> go{false};
    std::thread stopper([&] {
      while (!go.load()) std::this_thread::yield();
      channel.stop();
    });
    go.store(true);
    int sent = 0;
    while (sender.send_blocking(std::string_view("x")) && sent < 1000) ++sent;
    stopper.join();
    EXPECT_FALSE(sender.send_blocking(std::string_view("late")));
    ASSERT_TRUE(query.expired()) << "round " << round;
    ASSERT_LE(writes.load(), sent + 1);
  }
}

}  // namespace
}  // namespace velm::bus
