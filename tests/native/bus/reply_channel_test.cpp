// A stream's reply channel stopped or expired from another thread: the stop never waits for a
// write under way, and whatever the interleaving the stream ends and its writer is let go; an
// expiry is the last thing written.
#include "bus/reply_channel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

using namespace std::chrono_literals;

// Sends until a send fails (or 1000 went out) while another thread does `act` at once;
// returns how many went out.
template <class Act>
int sends_while(const ReplySender& sender, Act act) {
  std::atomic<bool> go{false};
  std::thread actor([&] {
    while (!go.load()) std::this_thread::yield();
    act();
  });
  go.store(true);
  int sent = 0;
  while (sender.send_blocking(std::string_view("x")) && sent < 1000) ++sent;
  actor.join();
  return sent;
}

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
    const int sent = sends_while(sender, [&channel] { channel.stop(); });
    EXPECT_FALSE(sender.send_blocking(std::string_view("late")));
    ASSERT_TRUE(query.expired()) << "round " << round;
    ASSERT_LE(writes.load(), sent + 1);
  }
}

// An expiry, asked for from another thread while sends go on, tells the querier once, last.
TEST(ReplyChannel, ExpiriesRacingSendsEndWithOneExpiryAfterEveryReply) {
  for (int round = 0; round < 500; ++round) {
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> query = held;
    std::vector<bool> expiries;  // one entry a write, true for the expiry; writes take turns
    ReplyChannel channel([held = std::move(held), &expiries](const StreamReply& item) -> Result<void, ZenohError> {
      expiries.push_back(std::holds_alternative<StreamExpired>(item));
      return {};
    });
    ReplySender sender = channel.take_sender();
    (void)sends_while(sender, [&channel] { channel.expire(); });
    EXPECT_FALSE(sender.send_blocking(std::string_view("late")));
    for (int i = 0; i < 500 && !query.expired(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(query.expired()) << "round " << round;
    ASSERT_FALSE(expiries.empty()) << "round " << round;
    EXPECT_TRUE(expiries.back()) << "round " << round;
    EXPECT_EQ(std::count(expiries.begin(), expiries.end(), true), 1) << "round " << round;
  }
}

TEST(ReplyChannel, AStopDoesNotTakeThePlaceOfAnExpiryAskedBefore) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> query = held;
  std::atomic<int> expiries{0};
  ReplyChannel channel([held = std::move(held), &expiries](const StreamReply& item) -> Result<void, ZenohError> {
    if (std::holds_alternative<StreamExpired>(item)) ++expiries;
    return {};
  });
  ReplySender sender = channel.take_sender();
  channel.expire();
  channel.stop();
  for (int i = 0; i < 500 && !query.expired(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(query.expired());
  EXPECT_EQ(expiries.load(), 1);
  EXPECT_FALSE(sender.send_blocking(std::string_view("late")));
}

}  // namespace
}  // namespace velm::bus
