#include "bus/publisher.hpp"

#include "bus/codec.hpp"

namespace velm::bus {

Result<void, ZenohError> Publisher::publish_now(std::string_view payload) const {
  if (!session_) return err(ZenohError::not_connected());
  auto encoded = Codec::encode(payload);
  if (!encoded) return err(ZenohError::serialization(encoded.error().display()));
  return publish_raw(*encoded);
}

Result<void, ZenohError> Publisher::publish_raw(std::span<const std::uint8_t> bytes) const {
  if (!session_) return err(ZenohError::not_connected());
  auto declared = declaration_->get(*session_, topic_);
  if (!declared) return err(ZenohError::session(std::move(declared).error()));
  CallError error;
  if (!vz_publisher_put((*declared)->get(), bytes.data(), bytes.size(), error.out())) {
    return err(ZenohError::session(error.text()));
  }
  return {};
}

Result<std::shared_ptr<const PublisherHandle>, std::string> PublisherDeclaration::get(const Session& session,
                                                                                     const std::string& topic) {
  std::lock_guard lock(mutex_);
  if (declared_) return declared_;
  CallError error;
  PublisherHandle declared(vz_publisher_declare(session.get(), c_bytes(topic), topic.size(), error.out()));
  if (!declared) return err(error.text());
  declared_ = std::make_shared<const PublisherHandle>(std::move(declared));
  return declared_;
}

}  // namespace velm::bus
