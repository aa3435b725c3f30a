// The cancel notices a session's stream serving hears: what a peer may put there, how a notice
// marks the query of its stream waiting in a queue, how many notices wait for streams whose
// queries have not come, and which session's listener a serving is given.
#include "bus/stream_cancels.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bus/query_terms.hpp"
#include "bus/reply_channel.hpp"
#include "common/runtime.hpp"
#include "local_session.hpp"

namespace velm::bus {
namespace {

using namespace std::chrono_literals;

// What our queriers name a stream with: a UUID.
std::string stream_id(int n) { return fmt::format("0f6c2a4e-77aa-4b1c-9d0e-{:012d}", n); }

std::shared_ptr<ReplyChannel> idle_channel() {
  return std::make_shared<ReplyChannel>([](const StreamReply&) -> Result<void, ZenohError> { return {}; });
}

// Stops the channel, as a stream serving does.
StreamStop stopping(const std::shared_ptr<ReplyChannel>& channel) {
  return [channel = std::weak_ptr<ReplyChannel>(channel)] {
    if (auto held = channel.lock()) held->stop();
  };
}

bool stopped_soon(const ReplyChannel& channel) {
  for (int i = 0; i < 1000 && !channel.has_ended(); ++i) std::this_thread::sleep_for(5ms);
  return channel.has_ended();
}

// A get naming the stream, as our queriers send it; nobody reads its replies.
GetHandle stream_get(const Session& session, const std::string& topic, const std::string& id) {
  const std::string terms = write_query_terms(QueryTerms{.time_left = 30s, .stream_id = id});
  const vz_get_options options{.payload = nullptr,
                               .payload_len = 0,
                               .has_payload = false,
                               .attachment = c_bytes(terms),
                               .attachment_len = terms.size(),
                               .has_attachment = true,
                               .timeout_ms = 30'000,
                               .has_timeout = true,
                               .consolidation = VZ_CONSOLIDATION_NONE,
                               .capacity = 16};
  auto wakeup = std::make_shared<Wakeup>(Runtime::instance().executor());
  CallError error;
  GetHandle get(vz_session_get(session.get(), c_bytes(topic), topic.size(), &options, wakeup->notify(), error.out()));
  if (!get) throw std::runtime_error(error.text());
  return get;
}

QueryQueue declared_queue(const Session& session, const std::string& topic) {
  auto declared = QueryQueue::declare(session, topic);
  if (!declared) throw std::runtime_error(declared.error().display());
  return std::move(*declared);
}

bool queued_soon(const QueryQueue& queue, std::size_t count) {
  for (int i = 0; i < 1000 && queue.waiting().lock()->queued() < count; ++i) std::this_thread::sleep_for(5ms);
  return queue.waiting().lock()->queued() == count;
}

std::vector<QueryHandle> take_all(QueryQueue& queue) {
  std::vector<QueryHandle> taken;
  bool ended = false;
  while (auto query = queue.poll(ended)) taken.push_back(std::move(*query));
  return taken;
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
  ASSERT_TRUE(cancels_->watch(stream_id(1), stopping(channel)));
  send_stream_cancel(session_, stream_id(2));
  send_stream_cancel(session_, stream_id(1));
  EXPECT_TRUE(stopped_soon(*channel));
}

// Every query that may wait in a queue may have been dropped by its querier meanwhile.
TEST_F(StreamCancelsTest, AsManyEarlyNoticesAreKeptAsQueriesMayWait) {
  for (std::size_t n = 0; n <= QueryQueue::kBound; ++n) send_stream_cancel(session_, stream_id(static_cast<int>(n)));
  auto channel = idle_channel();
  EXPECT_TRUE(cancels_->watch(stream_id(0), stopping(channel))) << "the oldest notice past the bound is let go";
  cancels_->forget(stream_id(0));
  std::size_t forgotten = 0;
  for (std::size_t n = 1; n <= QueryQueue::kBound; ++n) {
    if (cancels_->watch(stream_id(static_cast<int>(n)), stopping(channel))) {
      ++forgotten;
      cancels_->forget(stream_id(static_cast<int>(n)));
    }
  }
  EXPECT_EQ(forgotten, 0u);
  EXPECT_FALSE(channel->has_ended()) << "an early notice stops nothing: its stream is not served";
}

// Several queryables of a session share its listener; each may hold as many streams waiting.
TEST_F(StreamCancelsTest, EachQueueLookedInAddsRoomForEarlyNotices) {
  QueryQueue first = declared_queue(session_, "cancels/room/1");
  QueryQueue second = declared_queue(session_, "cancels/room/2");
  cancels_->look_in(first.waiting());
  cancels_->look_in(second.waiting());
  const int room = static_cast<int>(2 * StreamCancels::kEarlyNoticesPerQueue);
  for (int n = 0; n <= room; ++n) send_stream_cancel(session_, stream_id(n));
  EXPECT_TRUE(cancels_->watch(stream_id(0), stopping(idle_channel()))) << "the oldest notice past the room is let go";
  int forgotten = 0;
  for (int n = 1; n <= room; ++n) forgotten += cancels_->watch(stream_id(n), stopping(idle_channel()));
  EXPECT_EQ(forgotten, 0);
}

// A peer repeating one notice takes the room of one.
TEST_F(StreamCancelsTest, ARepeatedNoticeIsKeptOnce) {
  send_stream_cancel(session_, stream_id(0));
  for (int n = 0; n < 2000; ++n) send_stream_cancel(session_, stream_id(1));
  for (int n = 2; n < static_cast<int>(StreamCancels::kEarlyNoticesPerQueue); ++n) {
    send_stream_cancel(session_, stream_id(n));
  }
  EXPECT_FALSE(cancels_->watch(stream_id(0), stopping(idle_channel())));
}

// The notice of a stream waiting in a queue marks its query at once and is not kept, so no
// later flood of notices can push it out.
TEST_F(StreamCancelsTest, ANoticeMarksTheWaitingQueryOfItsStreamAndIsNotKept) {
  QueryQueue queue = declared_queue(session_, "cancels/waiting");
  cancels_->look_in(queue.waiting());
  GetHandle dropped = stream_get(session_, "cancels/waiting", stream_id(1));
  GetHandle kept = stream_get(session_, "cancels/waiting", stream_id(2));
  ASSERT_TRUE(queued_soon(queue, 2));
  send_stream_cancel(session_, stream_id(1));
  for (int n = 0; n < static_cast<int>(StreamCancels::kEarlyNoticesPerQueue) * 2; ++n) {
    send_stream_cancel(session_, stream_id(100 + n));
  }
  const std::vector<QueryHandle> taken = take_all(queue);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(taken[0].stream_dropped());
  EXPECT_FALSE(taken[1].stream_dropped());
  EXPECT_TRUE(cancels_->watch(stream_id(1), stopping(idle_channel()))) << "the notice was kept as an early one";
}

// A notice that overtook its query, pushed out of the early ones after the query came to wait,
// still marks it.
TEST_F(StreamCancelsTest, AnEarlyNoticeLetGoAfterItsQueryCameMarksIt) {
  QueryQueue queue = declared_queue(session_, "cancels/overtaken");
  cancels_->look_in(queue.waiting());
  send_stream_cancel(session_, stream_id(1));
  GetHandle dropped = stream_get(session_, "cancels/overtaken", stream_id(1));
  ASSERT_TRUE(queued_soon(queue, 1));
  for (int n = 0; n < static_cast<int>(StreamCancels::kEarlyNoticesPerQueue); ++n) {
    send_stream_cancel(session_, stream_id(100 + n));
  }
  const std::vector<QueryHandle> taken = take_all(queue);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken[0].stream_dropped());
}

// Any peer may put anything on the key: only what has the form of a stream id is kept, so
// neither large puts nor a flood of odd ones push out a notice that waits for its stream.
TEST_F(StreamCancelsTest, NoticesThatAreNoStreamIdAreNotKept) {
  send_stream_cancel(session_, stream_id(7));
  const std::vector<std::string> odd{"", "a/b", "0f6c2a4e 77aa", std::string(65, 'a'), std::string(1 << 20, 'a'),
                                     std::string("ab\0cd", 5), "\xff\xfe"};
  for (std::size_t n = 0; n <= QueryQueue::kBound; ++n) send_stream_cancel(session_, odd[n % odd.size()]);
  EXPECT_FALSE(cancels_->watch(stream_id(7), stopping(idle_channel())));
}

// A watch lasts as long as its stream: a notice after it ends waits for a stream of that id
// as one that overtook its query does; one before it means nobody reads the stream.
TEST_F(StreamCancelsTest, AWatchedStreamIsForgottenWhenItEnds) {
  auto channel = idle_channel();
  {
    WatchedStream watched(cancels_, stream_id(1), stopping(channel));
    EXPECT_FALSE(watched.dropped_already());
  }
  send_stream_cancel(session_, stream_id(1));
  WatchedStream again(cancels_, stream_id(1), stopping(channel));
  EXPECT_TRUE(again.dropped_already());
  EXPECT_FALSE(channel->has_ended()) << "an ended watch stopped its stream";
  send_stream_cancel(session_, stream_id(2));
  EXPECT_FALSE(WatchedStream(nullptr, stream_id(2), stopping(channel)).dropped_already()) << "no listener, no watch";
  EXPECT_FALSE(WatchedStream(cancels_, "", stopping(channel)).dropped_already()) << "no stream id, no watch";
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
    ASSERT_TRUE(cancels->watch(stream_id(round), stopping(channel)));
    send_stream_cancel(session, stream_id(round));
    ASSERT_TRUE(stopped_soon(*channel)) << "round " << round;
    freed.insert(session.get());
    outlived.push_back(std::move(cancels));
  }
  RecordProperty("sessions_at_a_freed_address", reused);
}

}  // namespace
}  // namespace velm::bus
