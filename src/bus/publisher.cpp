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
  CallError error;
  PublisherHandle declared(vz_publisher_declare(session_->get(), c_bytes(topic_), topic_.size(), error.out()));
  if (!declared) return err(ZenohError::session(error.text()));
  if (!vz_publisher_put(declared.get(), bytes.data(), bytes.size(), error.out())) {
    return err(ZenohError::session(error.text()));
  }
  return {};
}

}  // namespace velm::bus
