/*
 * Declares a Zenoh subscriber whose sink decodes each sample on the library's threads and delivers
 * the text to a SampleInbox, which coroutines read through next_item with a Wakeup. The sink's
 * context shares the inbox, so when the library drops the sink the inbox ends with its queued
 * texts still readable, whereas stop ends it and discards them. Receiving with no subscription
 * yields nothing.
 */
#include "bus/subscriber.hpp"

#include "bus/codec.hpp"
#include "common/runtime.hpp"
#include "logging/log.hpp"

namespace velm::bus {
namespace {

// Owned by the library through the sink: allocated in init and deleted only by
// sink_drop_trampoline.
struct SinkContext {
  std::shared_ptr<SampleInbox> inbox;
  std::string topic;
};

// On the library's threads: decode and deliver, never block, never throw.
extern "C" void sample_trampoline(void* context, vz_payload* raw) noexcept {
  const auto* sink = static_cast<SinkContext*>(context);
  // The handle takes the payload, so it is released on every return path, including a skipped
  // sample.
  PayloadHandle sample(raw);
  try {
    std::size_t len = 0;
    const std::uint8_t* data = vz_payload_data(sample.get(), &len);
    auto text = Codec::decode(byte_view(data, len));
    // A sample that does not decode is skipped and logged; later samples are still delivered.
    if (!text) {
      VELM_DEBUG("bus::subscriber", "skipped a sample on {} that does not decode: {}", sink->topic, text.error().display());
      return;
    }
    sink->inbox->deliver(std::move(*text));
  } catch (...) {
    // Out of memory while copying a text: the sample is lost rather than the process.
  }
}

extern "C" void sink_drop_trampoline(void* context) noexcept {
  auto* sink = static_cast<SinkContext*>(context);
  try {
    // Nothing may escape into the library, so a failure while ending is swallowed before the
    // context is deleted.
    sink->inbox->end(false);
  } catch (...) {
  }
  delete sink;
}

}  // namespace

Result<Subscriber, ZenohError> Subscriber::with_session(std::string topic, const Session& session) {
  Subscriber subscriber(std::move(topic));
  if (auto declared = subscriber.init(session); !declared) return err(std::move(declared).error());
  return subscriber;
}

Result<void, ZenohError> Subscriber::init(const Session& session) {
  auto wakeup = std::make_shared<Wakeup>(Runtime::instance().executor());
  auto inbox = std::make_shared<SampleInbox>(wakeup);
  CallError error;
  vz_sample_sink sink{new SinkContext{inbox, topic_}, &sample_trampoline, &sink_drop_trampoline};
  SubscriberHandle declared(vz_subscriber_declare_sink(session.get(), c_bytes(topic_), topic_.size(), sink, error.out()));
  if (!declared) return err(ZenohError::subscriber(error.text()));
  // The old subscription, if any, is ended only after the new declaration succeeds, so a failed
  // declaration leaves it running.
  stop();
  subscription_.emplace(Subscription{std::move(declared), std::move(inbox), std::move(wakeup)});
  return {};
}

void Subscriber::stop() {
  if (!subscription_) return;
  // Ending with discard drops queued texts and wakes a waiting reader with the end before the
  // subscriber handle is released.
  subscription_->inbox->end(true);
  subscription_.reset();
}

// The largest time point stands for no deadline.
asio::awaitable<std::optional<std::string>> Subscriber::recv() { return recv_until(Wakeup::Clock::time_point::max()); }

asio::awaitable<std::optional<std::string>> Subscriber::recv_with_timeout(std::chrono::milliseconds duration) {
  return recv_until(deadline_after(duration));
}

asio::awaitable<std::optional<std::string>> Subscriber::recv_until(Wakeup::Clock::time_point deadline) {
  if (!subscription_) co_return std::nullopt;
  auto receiving = next_item(subscription_->inbox, subscription_->wakeup, deadline);  // a stop leaves them alive
  co_return co_await std::move(receiving);
}

std::optional<std::string> Subscriber::try_recv() {
  if (!subscription_) return std::nullopt;
  // Never waits: nullopt both when nothing is queued and after the end.
  return subscription_->inbox->try_take();
}

StopSignal Subscriber::stop_signal() const {
  // Without a subscription the signal is default-constructed and tied to no inbox.
  return subscription_ ? StopSignal(subscription_->inbox) : StopSignal();
}

}  // namespace velm::bus
