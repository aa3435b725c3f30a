#include "bus/subscriber.hpp"

#include "bus/codec.hpp"
#include "common/runtime.hpp"
#include "logging/log.hpp"

namespace velm::bus {

Wakeup::Clock::time_point deadline_after(std::chrono::milliseconds duration) {
  using Clock = Wakeup::Clock;
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return duration >= room ? Clock::time_point::max() : now + duration;
}

Result<Subscriber, ZenohError> Subscriber::with_session(std::string topic, const Session& session) {
  Subscriber subscriber(std::move(topic));
  if (auto declared = subscriber.init(session); !declared) return err(std::move(declared).error());
  return subscriber;
}

Result<void, ZenohError> Subscriber::init(const Session& session) {
  auto wakeup = std::make_shared<Wakeup>(Runtime::instance().executor());
  CallError error;
  SubscriberHandle declared(
      vz_subscriber_declare(session.get(), c_bytes(topic_), topic_.size(), kQueueSize, wakeup->notify(), error.out()));
  if (!declared) return err(ZenohError::subscriber(error.text()));
  subscription_.emplace(std::move(declared), std::move(wakeup));
  return {};
}

asio::awaitable<std::optional<std::string>> Subscriber::recv() { return recv_until(Wakeup::Clock::time_point::max()); }

asio::awaitable<std::optional<std::string>> Subscriber::recv_with_timeout(std::chrono::milliseconds duration) {
  return recv_until(deadline_after(duration));
}

asio::awaitable<std::optional<std::string>> Subscriber::recv_until(Wakeup::Clock::time_point deadline) {
  if (!subscription_) co_return std::nullopt;
  for (;;) {
    std::optional<PayloadHandle> sample = co_await subscription_->next(deadline);
    if (!sample) co_return std::nullopt;
    if (auto text = decoded(*sample)) co_return text;
  }
}

std::optional<std::string> Subscriber::try_recv() {
  if (!subscription_) return std::nullopt;
  bool ended = false;
  while (auto sample = subscription_->poll(ended)) {
    if (auto text = decoded(*sample)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> Subscriber::decoded(const PayloadHandle& sample) const {
  std::size_t len = 0;
  const std::uint8_t* data = vz_payload_data(sample.get(), &len);
  auto text = Codec::decode(byte_view(data, len));
  if (text) return std::move(*text);
  VELM_DEBUG("bus::subscriber", "skipped a sample on {} that does not decode: {}", topic_, text.error().display());
  return std::nullopt;
}

StopSignal Subscriber::stop_signal() const {
  return subscription_ ? StopSignal(subscription_->wakeup()) : StopSignal();
}

}  // namespace velm::bus

