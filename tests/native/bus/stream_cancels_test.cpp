// The cancel notices a session's stream serving hears: what a peer may put there, how many
// notices wait for streams not served yet, and which session's listener a serving is given.
#include "bus/stream_cancels.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local_session.hpp"

namespace velm::bus {
namespace {

using namespace std::chrono_literals;

// What our queriers name a stream with: a UUID.
std::string stream_id(int n) { return fmt::format("0f6c2a4e-77aa-4b1c-9d0e-{:012d}", n); }

std::shared_ptr<ReplyChannel> idle_channel() {
  return std::make_shared<ReplyChannel>([](const StreamReply&) -> Result<void, ZenohError> { return {}; });
}

bool stopped_soon(const ReplyChannel& channel) {
  for (int i = 0; i < 1000 && !channel.has_ended(); ++i) std::this_thread::sleep_for(5ms);
  return channel.has_ended();
}

std::shared_ptr<StreamCancels> listener_of(const Session& session) {
  auto cancels = StreamCancels::of(session);
  if (!cancels) throw std::runtime_error(cancels.error().display());
  return std::move(*cancels);
}

// A session's own puts reach its subscriber before the put returns, so a notice sent here has
// been heard once sent.
class StreamCancelsTest : public ::testing::Test {
 protected:
  Session session_ = open_local_session();
  std::shared_ptr<StreamCancels> cancels_ = listener_of(session_);
};

TEST_F(StreamCancelsTest, ANoticeStopsTheStreamWatchedUnderItsId) {
  auto channel = idle_channel();
  ASSERT_TRUE(cancels_->watch(stream_id(1), channel));
  send_stream_cancel(session_, stream_id(2));
  send_stream_cancel(session_, stream_id(1));
  EXPECT_TRUE(stopped_soon(*channel));
}

// Every query that may wait in a queue may have been dropped by its querier meanwhile.
TEST_F(StreamCancelsTest, AsManyEarlyNoticesAreKeptAsQueriesMayWait) {
  for (std::size_t n = 0; n <= QueryQueue::kBound; ++n) send_stream_cancel(session_, stream_id(static_cast<int>(n)));
  auto channel = idle_channel();
  EXPECT_TRUE(cancels_->watch(stream_id(0), channel)) << "the oldest notice past the bound is let go";
  cancels_->forget(stream_id(0));
  std::size_t forgotten = 0;
  for (std::size_t n = 1; n <= QueryQueue::kBound; ++n) {
    if (cancels_->watch(stream_id(static_cast<int>(n)), channel)) {
      ++forgotten;
      cancels_->forget(stream_id(static_cast<int>(n)));
    }
  }
  EXPECT_EQ(forgotten, 0u);
  EXPECT_FALSE(channel->has_ended()) << "an early notice stops nothing: its stream is not served";
}

// Any peer may put anything on the key: only what has the form of a stream id is kept, so
// neither large puts nor a flood of odd ones push out a notice that waits for its stream.
TEST_F(StreamCancelsTest, NoticesThatAreNoStreamIdAreNotKept) {
  send_stream_cancel(session_, stream_id(7));
  const std::vector<std::string> odd{"", "a/b", "0f6c2a4e 77aa", std::string(65, 'a'), std::string(1 << 20, 'a'),
                                     std::string("ab\0cd", 5), "\xff\xfe"};
  for (std::size_t n = 0; n <= QueryQueue::kBound; ++n) send_stream_cancel(session_, odd[n % odd.size()]);
  EXPECT_FALSE(cancels_->watch(stream_id(7), idle_channel()));
}

// A stream serving may hold its session's listener after the session is gone (a handler that
// keeps its sender): a later session, perhaps at the freed address, gets a listener of its own
// that hears its cancels.
TEST(StreamCancelListeners, ALaterSessionNeverGetsTheListenerOfOneGone) {
  std::vector<std::shared_ptr<StreamCancels>> outlived;
  std::set<const vz_session*> freed;
  int reused = 0;
  for (int round = 0; round < 64; ++round) {
    Session session = open_local_session();
    reused += freed.contains(session.get());
    auto cancels = listener_of(session);
    for (const auto& old : outlived) ASSERT_NE(cancels, old) << "round " << round;
    auto channel = idle_channel();
    ASSERT_TRUE(cancels->watch(stream_id(round), channel));
    send_stream_cancel(session, stream_id(round));
    ASSERT_TRUE(stopped_soon(*channel)) << "round " << round;
    freed.insert(session.get());
    outlived.push_back(std::move(cancels));
  }
  RecordProperty("sessions_at_a_freed_address", reused);
}

}  // namespace
}  // namespace velm::bus
