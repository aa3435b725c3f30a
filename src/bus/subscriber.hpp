// Receiving the texts published on a topic: samples are decoded as they arrive and wait in
// the subscription's inbox, which never holds the library back; they are handed out one at a
// time. The end of the subscription, a time-out and a payload that does not decode are not
// errors.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/c_interop.hpp"
#include "bus/sample_inbox.hpp"
#include "bus/session.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

// Ends a pending or later receive of one subscription from outside whoever holds the
// subscriber; it needs no lock. Does nothing for a subscriber without subscription.
class StopSignal {
 public:
  StopSignal() = default;
  explicit StopSignal(std::shared_ptr<SampleInbox> inbox) : inbox_(std::move(inbox)) {}
  void fire() const {
    if (inbox_) inbox_->end(true);
  }

 private:
  std::shared_ptr<SampleInbox> inbox_;
};

class Subscriber {
 public:
  explicit Subscriber(std::string topic) : topic_(std::move(topic)) {}

  // A subscriber for the topic, subscribed on the session.
  static Result<Subscriber, ZenohError> with_session(std::string topic, const Session& session);

  // Declares a subscription on the topic; it replaces any held before. On failure the
  // subscriber is unchanged.
  Result<void, ZenohError> init(const Session& session);

  // The next message, or nothing when there is no subscription or it has ended. A payload
  // that does not decode is skipped, and the wait goes on.
  asio::awaitable<std::optional<std::string>> recv();
  // As recv, and nothing once the duration has passed; a queued message wins even at zero.
  asio::awaitable<std::optional<std::string>> recv_with_timeout(std::chrono::milliseconds duration);

  // The next message if one is queued now; never waits.
  std::optional<std::string> try_recv();

  // Drops the subscription and the samples still queued.
  void stop();

  StopSignal stop_signal() const;
  // Where the texts wait; null without a subscription.
  std::shared_ptr<SampleInbox> inbox() const { return subscription_ ? subscription_->inbox : nullptr; }
  const std::string& topic() const noexcept { return topic_; }

 private:
  struct Subscription {
    SubscriberHandle handle;
    std::shared_ptr<SampleInbox> inbox;
    std::shared_ptr<Wakeup> wakeup;
  };

  asio::awaitable<std::optional<std::string>> recv_until(Wakeup::Clock::time_point deadline);

  std::string topic_;
  std::optional<Subscription> subscription_;
};

}  // namespace velm::bus
