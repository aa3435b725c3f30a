/*
 * Sends text or raw bytes on one topic through a Zenoh publisher that is declared on first use and
 * then reused. publish_now encodes the text into a body and a root, and put sends them as one
 * sample, head then tail. PublisherDeclaration holds the shared handle under its mutex, so copies
 * of a Publisher that share the declaration declare it only once.
 */
#include "bus/publisher.hpp"

#include "bus/codec.hpp"

namespace velm::bus {

Result<void, ZenohError> Publisher::publish_now(std::string_view payload) const {
  // The session is checked before anything is encoded, so a publisher without one fails as not
  // connected whatever the payload.
  if (!session_) return err(ZenohError::not_connected());
  auto parts = Codec::encode_parts(payload);
  if (!parts) return err(ZenohError::serialization(parts.error().display()));
  // The text is copied once, into the library's buffer, with the root behind it.
  return put(std::as_bytes(std::span(parts->body)), std::as_bytes(std::span(parts->root)));
}

Result<void, ZenohError> Publisher::publish_raw(std::span<const std::uint8_t> bytes) const {
  if (!session_) return err(ZenohError::not_connected());
  return put(std::as_bytes(bytes), {});
}

// A declaration failure comes back as a plain string and is turned into a session error here.
Result<void, ZenohError> Publisher::put(std::span<const std::byte> head, std::span<const std::byte> tail) const {
  auto declared = declaration_->get(*session_, topic_);
  if (!declared) return err(ZenohError::session(std::move(declared).error()));
  CallError error;
  const auto* head_bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  // publish_raw passes an empty tail, so its pointer may be null, always with a length of zero.
  const auto* tail_bytes = reinterpret_cast<const std::uint8_t*>(tail.data());
  if (!vz_publisher_put_parts((*declared)->get(), head_bytes, head.size(), tail_bytes, tail.size(), error.out())) {
    return err(ZenohError::session(error.text()));
  }
  return {};
}

Result<std::shared_ptr<const PublisherHandle>, std::string> PublisherDeclaration::get(const Session& session,
                                                                                     const std::string& topic) {
  std::lock_guard lock(mutex_);
  // A failed declaration stores nothing, so the next call tries to declare again.
  if (declared_) return declared_;
  CallError error;
  PublisherHandle declared(vz_publisher_declare(session.get(), c_bytes(topic), topic.size(), error.out()));
  if (!declared) return err(error.text());
  declared_ = std::make_shared<const PublisherHandle>(std::move(declared));
  return declared_;
}

}  // namespace velm::bus
