// Everything that touches the adapter's C interface directly: one owner type per handle,
// byte views, and the failure text of a call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/c_handle.hpp"
#include "velm_zenoh.h"

namespace velm::bus {

using ConfigHandle = CHandle<vz_config, vz_config_drop>;
using PublisherHandle = CHandle<vz_publisher, vz_publisher_drop>;
using SubscriberHandle = CHandle<vz_subscriber, vz_subscriber_drop>;
using PayloadHandle = CHandle<vz_payload, vz_payload_drop>;
using GetHandle = CHandle<vz_get, vz_get_drop>;
using ReplyHandle = CHandle<vz_reply, vz_reply_drop>;
using QueryableHandle = CHandle<vz_queryable, vz_queryable_drop>;

inline const std::uint8_t* c_bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

inline std::span<const std::uint8_t> byte_view(const std::uint8_t* data, std::size_t len) { return {data, len}; }

// The out-parameter of a fallible call; owns the error the adapter may store in it.
class CallError {
 public:
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() { vz_error_drop(raw_); }

  vz_error** out() noexcept { return &raw_; }

  // The library's text of the failure.
  std::string text() const {
    if (!raw_) return "unknown failure";
    std::size_t len = 0;
    const std::uint8_t* data = vz_error_message(raw_, &len);
    return std::string(reinterpret_cast<const char*>(data), len);
  }

 private:
  vz_error* raw_ = nullptr;
};

}  // namespace velm::bus
