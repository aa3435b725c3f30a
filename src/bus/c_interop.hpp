// Everything that touches the adapter's C interface directly: one owner type per handle,
// byte views, and the failure text of a call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "velm_zenoh.h"

namespace velm::bus {

template <auto Fn>
struct CDrop {
  void operator()(auto* p) const noexcept { Fn(p); }
};

using ConfigHandle = std::unique_ptr<vz_config, CDrop<vz_config_drop>>;
using PublisherHandle = std::unique_ptr<vz_publisher, CDrop<vz_publisher_drop>>;
using SubscriberHandle = std::unique_ptr<vz_subscriber, CDrop<vz_subscriber_drop>>;
using PayloadHandle = std::unique_ptr<vz_payload, CDrop<vz_payload_drop>>;
using GetHandle = std::unique_ptr<vz_get, CDrop<vz_get_drop>>;
using ReplyHandle = std::unique_ptr<vz_reply, CDrop<vz_reply_drop>>;
using QueryableHandle = std::unique_ptr<vz_queryable, CDrop<vz_queryable_drop>>;
using QueryHandle = std::unique_ptr<vz_query, CDrop<vz_query_drop>>;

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
