// Publisher and Subscriber on one local session: no endpoint and no scouting, so nothing
// leaves the process.
#include <chrono>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "bus/publisher.hpp"
#include "bus/subscriber.hpp"
#include "run_task.hpp"

namespace velm::bus {
namespace {

using namespace std::chrono_literals;

// The same settings as open_local_session: peer mode, no listen endpoints and multicast scouting
// off, so samples reach only this session's own subscribers.
constexpr const char* kLocalOnly =
    R"({"mode": "peer", "listen": {"endpoints": []}, "scouting": {"multicast": {"enabled": false}}})";

// Each test gets a fresh session and one subscriber on topic_. The members are optionals so SetUp
// can build them after its checks. Since session_ is declared first, the subscriber is destroyed
// before the session.
class PubSub : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Session::open_blocking(kLocalOnly);
    ASSERT_TRUE(opened) << opened.error().display();
    session_.emplace(std::move(*opened));
    auto subscribed = Subscriber::with_session(topic_, *session_);
    ASSERT_TRUE(subscribed) << subscribed.error().display();
    subscriber_.emplace(std::move(*subscribed));
  }

  void publish(std::string text) {
    // A fresh Publisher for each text; publish_now gives its result at once rather than as an
    // awaitable.
    auto published = Publisher(topic_, *session_).publish_now(text);
    ASSERT_TRUE(published) << published.error().display();
  }

  std::optional<std::string> recv_within(std::chrono::milliseconds timeout) {
    // run_task caps the whole wait at twenty seconds, so the timeout passed here is the one under
    // test.
    return run_task(subscriber_->recv_with_timeout(timeout));
  }

  std::string topic_ = "velm/test/pubsub";
  std::optional<Session> session_;
  std::optional<Subscriber> subscriber_;
};

TEST_F(PubSub, TextsArriveInOrder) {
  publish("");
  publish("hello");
  // 70000 bytes is far past the eight-byte inline root and above 65535.
  publish(std::string(70000, 'z'));
  EXPECT_EQ(recv_within(5s), "");
  EXPECT_EQ(recv_within(5s), "hello");
  EXPECT_EQ(recv_within(5s), std::string(70000, 'z'));
}

TEST_F(PubSub, ZeroTimeoutHandsOutAQueuedMessageAndOtherwiseNothing) {
  publish("queued");
  EXPECT_EQ(recv_within(0ms), "queued");
  EXPECT_EQ(recv_within(0ms), std::nullopt);
}

TEST_F(PubSub, TryRecvTakesOnlyWhatIsQueuedSkippingUndecodablePayloads) {
  const std::uint8_t garbage[] = {1, 2, 3};
  // Three bytes are too few for the eight-byte root, so the subscriber cannot decode them and must
  // pass over them to reach "queued".
  ASSERT_TRUE(Publisher(topic_, *session_).publish_raw(garbage));
  publish("queued");
  EXPECT_EQ(subscriber_->try_recv(), "queued");
  EXPECT_EQ(subscriber_->try_recv(), std::nullopt);
}

TEST_F(PubSub, TimeoutBeyondTheClockMeansNoTimeout) {
  publish("late");
  // Adding milliseconds::max() to the clock would overflow. The test expects the receive to wait
  // with no limit and still hand out the queued text.
  EXPECT_EQ(recv_within(std::chrono::milliseconds::max()), "late");
}

TEST_F(PubSub, UndecodablePayloadIsSkippedAndTheWaitGoesOn) {
  const std::uint8_t garbage[] = {1, 2, 3};
  ASSERT_TRUE(Publisher(topic_, *session_).publish_raw(garbage));
  publish("after");
  EXPECT_EQ(run_task(subscriber_->recv()), "after");
}

TEST_F(PubSub, StopSignalEndsAPendingReceive) {
  auto pending = spawn_task(subscriber_->recv());
  // 50 ms with nothing published shows that the receive is pending, not finished.
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  subscriber_->stop_signal().fire();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), std::nullopt);
}

TEST_F(PubSub, CancellingAPendingReceiveLosesNoMessage) {
  asio::cancellation_signal cancel;
  auto strand = Runtime::instance().make_strand();
  auto pending = asio::co_spawn(strand, subscriber_->recv(), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  // The cancellation is emitted on the same strand the receive runs on, because an asio
  // cancellation_signal must not be emitted from another thread while its slot is in use.
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  // use_future turns the cancellation into a system_error thrown from get.
  EXPECT_THROW(pending.get(), boost::system::system_error);
  // Publishing after the cancel checks that the cancelled receive left no handoff behind that
  // would swallow the next sample.
  publish("kept");
  EXPECT_EQ(recv_within(5s), "kept");
}

TEST_F(PubSub, AfterStopEveryReceiveEndsAtOnce) {
  publish("dropped with the subscription");
  // A second stop must be harmless; the queued text is dropped with the subscription, so the
  // receive gets nothing.
  subscriber_->stop();
  subscriber_->stop();
  EXPECT_EQ(run_task(subscriber_->recv()), std::nullopt);
}

TEST_F(PubSub, ClosingTheSessionEndsTheSubscription) {
  auto pending = spawn_task(subscriber_->recv());
  ASSERT_TRUE(session_->close_blocking());
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), std::nullopt);
}

// Both key expressions are rejected by the library. The subscriber fails when it is declared, with
// kind Subscriber; the publisher fails only when it publishes, with kind Session.
TEST_F(PubSub, BadKeyExpressionsFailWithTheLibrarysText) {
  auto subscribed = Subscriber::with_session("a//b", *session_);
  ASSERT_FALSE(subscribed);
  EXPECT_EQ(subscribed.error().kind(), ZenohError::Kind::Subscriber);
  EXPECT_FALSE(subscribed.error().message().empty());

  auto published = run_task(Publisher("a?b", *session_).publish("x"));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind(), ZenohError::Kind::Session);
  EXPECT_FALSE(published.error().message().empty());
}

TEST_F(PubSub, APublisherWithoutSessionIsNotConnectedWhateverItsTopic) {
  // The missing session is found before the key expression is looked at, so even an invalid topic
  // gives "Not connected".
  auto published = Publisher("a?b", std::nullopt).publish_now("x");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().display(), "Not connected");
}

}  // namespace
}  // namespace velm::bus
