// One-way publishing of text on a topic. The Zenoh publisher is declared at the first publish
// and kept for the later ones (copies share it), so a message costs one put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bus/session.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

namespace asio = boost::asio;

// The declaration a publisher keeps between publishes; a failed declaration is tried again
// at the next publish.
class PublisherDeclaration {
 public:
  // The declared publisher, declared first if need be; the library's text when that fails.
  Result<std::shared_ptr<const PublisherHandle>, std::string> get(const Session& session, const std::string& topic);

 private:
  std::mutex mutex_;
  std::shared_ptr<const PublisherHandle> declared_;
};

class Publisher {
 public:
  // The topic is used as given; an unusable one shows only when publishing.
  Publisher(std::string topic, std::optional<Session> session) : topic_(std::move(topic)), session_(std::move(session)) {}

  // Checks in a fixed order: session, then encoding, then the key expression.
  asio::awaitable<Result<void, ZenohError>> publish(std::string_view payload) const { co_return publish_now(payload); }
  // The same, done at once: it waits for nothing but the library's transmission queue.
  Result<void, ZenohError> publish_now(std::string_view payload) const;
  // Already encoded bytes on the topic through the session.
  Result<void, ZenohError> publish_raw(std::span<const std::uint8_t> bytes) const;

  const std::string& topic() const noexcept { return topic_; }

 private:
  // head then tail as one sample, through the declared publisher.
  Result<void, ZenohError> put(std::span<const std::byte> head, std::span<const std::byte> tail) const;

  std::string topic_;
  std::optional<Session> session_;
  std::shared_ptr<PublisherDeclaration> declaration_ = std::make_shared<PublisherDeclaration>();
};

}  // namespace velm::bus
